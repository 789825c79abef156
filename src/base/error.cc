/*
 * Builds Error values for each kind of failure and renders them as the bridge's text. Coded,
 * wrapped and HTTP errors all pass through coded(), so each of them refuses an empty code.
 * Wrapping flattens the cause into its text but carries its system error number forward.
 */
#include "base/error.h"


namespace qm {

namespace {
constexpr std::string_view kOsError = " (os error ";
}

Error Error::coded(std::string code, std::vector<std::string> args) {
  if (code.empty()) throw std::logic_error("an error code is never empty");
  Error e;
  e.failed_ = true;
  e.code_ = std::move(code);
  e.args_ = std::move(args);
  return e;
}

Error Error::system(int number, std::string description) {
  Error e;
  e.failed_ = true;
  e.args_.push_back(std::move(description));
  e.os_error_ = number;
  return e;
}

Error Error::wrap(std::string code, std::string arg, const Error& cause) {
  // The cause's text becomes the last argument, e.g. "code|arg|DESC (os error 5)" for a system
  // cause.
  Error e = coded(std::move(code), {std::move(arg), cause.text()});
  e.os_error_ = cause.os_error_;
  return e;
}

Error Error::wrap(std::string code, const Error& cause) {
  Error e = coded(std::move(code), {cause.text()});
  e.os_error_ = cause.os_error_;
  return e;
}

Error Error::http(int status, std::string status_text, std::string url) {
  Error e = coded("http", {std::move(status_text), std::move(url)});
  e.http_status_ = status;
  return e;
}

std::string Error::text() const {
  if (!failed_) return {};
  // A system failure has no code; its single argument is its description.
  if (code_.empty()) {
    return args_.empty() ? std::string() : args_[0] + std::string(kOsError) +
                                               std::to_string(os_error_) + ")";
  }
  std::string out = code_;
  for (const std::string& a : args_) out += "|" + a;
  return out;
}

}  // namespace qm
