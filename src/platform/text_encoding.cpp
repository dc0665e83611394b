#include "platform/text_encoding.h"

#include <cerrno>
#include <iconv.h>

namespace zel::platform {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One conversion descriptor for one call: iconv keeps state in it, and
// the texts are short and few.
class Converter {
 public:
  Converter() : cd_(::iconv_open("UTF-8", "CP932")) {}
  ~Converter() {
    if (Ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string Cp932ToUtf8(const std::string& bytes) {
  Converter converter;
  std::string out;
  if (!converter.Ok()) {
    // Without the converter only ASCII is sure; anything else is shown as
    // not understood rather than passed on raw.
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
      } else {
        out += kReplacement;
      }
    }
    return out;
  }
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char chunk[256];
  while (inLeft > 0) {
    char* to = chunk;
    size_t toLeft = sizeof chunk;
    const size_t result = ::iconv(converter.Get(), &in, &inLeft, &to, &toLeft);
    out.append(chunk, static_cast<size_t>(to - chunk));
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that starts no character; EINVAL: a character cut off
    // at the end. Either way one byte is shown as not understood.
    out += kReplacement;
    ++in;
    --inLeft;
    ::iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace zel::platform
