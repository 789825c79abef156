// What an operation below the command bridge came to: success, or why it
// failed. An error is a code of the screen's table with its arguments
// ("disk_space", {"12.3", "4.5"}), or a failure of the system (its own
// description and error number). Texts are made of it only where an answer
// leaves the native side, so nothing ever reads a code back out of a text.
#pragma once

#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  static Error coded(std::string code, std::vector<std::string> args = {});
  // The system's description of error number `number`.
  static Error system(int number, std::string description);
  // code|arg|cause, where the cause's system error number stays known.
  static Error wrap(std::string code, std::string arg, const Error& cause);
  // code|cause, the same without an argument.
  static Error wrap(std::string code, const Error& cause);
  // An HTTP status the server answered: "http|STATUS TEXT|URL".
  static Error http(int status, std::string status_text, std::string url);

  bool ok() const { return !failed_; }
  // Empty for success and for a failure of the system.
  const std::string& code() const { return code_; }
  bool is(std::string_view code) const { return failed_ && !code_.empty() && code_ == code; }
  const std::vector<std::string>& args() const { return args_; }
  // The system's error number behind this failure; 0 when there is none.
  int os_error() const { return os_error_; }
  // The HTTP status of an "http" error; 0 for any other.
  int http_status() const { return http_status_; }

  // The error string of the bridge: "code|arg|arg", the bare code when it has
  // no arguments, or "DESCRIPTION (os error N)"; empty for success.
  std::string text() const;

  bool operator==(const Error&) const = default;

 private:
  bool failed_ = false;
  std::string code_;
  std::vector<std::string> args_;  // for a system failure: its description
  int os_error_ = 0;
  int http_status_ = 0;
};

// A value, or the error that kept it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {
    if (error_.ok()) throw std::logic_error("a Result made from success has no value");
  }

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  T& value() { return checked(); }
  const T& value() const { return const_cast<Result*>(this)->checked(); }
  T& operator*() { return checked(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &value(); }
  // Moves the value out; the Result is spent.
  T take() { return std::move(checked()); }

 private:
  T& checked() {
    if (!value_) throw std::logic_error("value of a failed Result: " + error_.text());
    return *value_;
  }
  std::optional<T> value_;
  Error error_;
};

}  // namespace qm
