// This file isolates the program's use of libudev: the device database's
// description of a serial device, such as the vendor and model of a USB
// serial adapter. The database is only read; no device is opened.
#include <libudev.h>

#include <memory>
#include <string>

#include "ports/port_listing.h"

namespace zel::ports {
namespace {

struct UdevDeleter {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

// A property of the device or of the first of its parents that has it.
std::string Property(udev_device* device, const char* key) {
  for (udev_device* d = device; d != nullptr; d = udev_device_get_parent(d)) {
    if (const char* value = udev_device_get_property_value(d, key); value != nullptr && *value != '\0') return value;
  }
  return "";
}

// The database's raw names use '_' for spaces ("FT232R_USB_UART").
std::string Spaced(std::string text) {
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

}  // namespace

std::string DeviceTree::Description(const std::string& name) const {
  if (roots().sys != "/sys") return "";  // the database describes the real sysfs only
  const std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) return "";
  const std::unique_ptr<udev_device, UdevDeleter> device(
      udev_device_new_from_subsystem_sysname(context.get(), "tty", name.c_str()));
  if (!device) return "";
  std::string vendor = Property(device.get(), "ID_VENDOR_FROM_DATABASE");
  if (vendor.empty()) vendor = Spaced(Property(device.get(), "ID_VENDOR"));
  std::string model = Property(device.get(), "ID_MODEL_FROM_DATABASE");
  if (model.empty()) model = Spaced(Property(device.get(), "ID_MODEL"));
  std::string words = vendor;
  if (!model.empty()) words += (words.empty() ? "" : " ") + model;
  if (const std::string serial = Property(device.get(), "ID_SERIAL_SHORT"); !serial.empty()) {
    words += (words.empty() ? "serial " : ", serial ") + serial;
  }
  // Without the database's words, the driver says what kind of port it is
  // ("ftdi_sio", "cdc_acm", "serial"); "port" and "ctrl" are only the
  // kernel's generic serial core between the tty and its real driver.
  for (udev_device* d = udev_device_get_parent(device.get()); words.empty() && d != nullptr;
       d = udev_device_get_parent(d)) {
    const char* driver = udev_device_get_driver(d);
    if (driver != nullptr && std::string(driver) != "port" && std::string(driver) != "ctrl") words = std::string("driver ") + driver;
  }
  return words;
}

}  // namespace zel::ports
