// The texts that name a run's unit, station and operator, as they are
// given on a command line, typed, scanned or read from a record: one rule
// for every program, checked before a text reaches a record, so that no
// record carries a control character, a line break, a character that
// turns the writing direction or bytes that are no UTF-8.
//
// The rule: the Unicode white space at both ends is trimmed (spaces, tabs,
// line ends, NBSP, U+3000, ...); what is left is 1 to 64 characters (code
// points) of valid UTF-8, any script, with no control character (general
// category Cc), no format character (Cf: the BOM, zero-width spaces and
// joiners, bidirectional controls, soft hyphens) and no line or paragraph
// separator (U+2028, U+2029). White space inside is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::identity {

// The most characters (code points) a serial number, a station or an
// operator may have.
inline constexpr size_t kMaxIdentityChars = 64;

// Why a text was refused, for callers that act on it (a scanner's empty
// line asked again); the message beside it is for the operator.
enum class IdentityRefusal : uint8_t {
  None,              // taken
  Empty,             // nothing is left once the ends are trimmed
  TooLong,           // more than kMaxIdentityChars characters (kMaxNoteChars for a note)
  InvalidUtf8,       // a byte that starts or continues no UTF-8 sequence
  Surrogate,         // a UTF-16 surrogate (U+D800 to U+DFFF) written as UTF-8
  ControlCharacter,  // Cc: C0 and C1 controls, DEL
  FormatCharacter,   // Cf
  LineSeparator,     // U+2028, U+2029
};

// A serial number as given: `serial` gets it trimmed when it is taken
// (IdentityRefusal::None). Otherwise `serial` is left as it was and
// `message` says why on one line, naming the serial number with every
// character that could not be shown written visibly, and the character
// refused as U+XXXX ("serial number 'ZX\u202E1' has a format character
// (U+202E)"); the caller puts the row or the port before it.
// `refused`, when given, gets the character refused (the byte, for
// InvalidUtf8), for callers that word their own message.
IdentityRefusal CheckSerial(const std::string& raw, std::string& serial, std::string& message,
                            unsigned* refused = nullptr);

// The same for a station's or an operator's name (`what`: "station",
// "--operator", ...), as given by option or in the environment.
IdentityRefusal CheckIdentityName(const std::string& what, const std::string& raw, std::string& name,
                                  std::string& message, unsigned* refused = nullptr);

// A person's few words kept with a run or a unit (a retest's reason, a
// repair's note): the same rule with up to kMaxNoteChars characters.
inline constexpr size_t kMaxNoteChars = 200;
IdentityRefusal CheckNote(const std::string& what, const std::string& raw, std::string& note, std::string& message,
                          unsigned* refused = nullptr);

// "U+202E": how messages name a character.
std::string CodePointName(unsigned codePoint);

// Whether `codePoint` is Unicode white space (the White_Space property),
// and of general category Cf: the tables the rule goes by.
bool IsUnicodeWhiteSpace(unsigned codePoint);
bool IsFormatCharacter(unsigned codePoint);

}  // namespace zel::identity
