/*
 * Scans JSON text into a nlohmann SAX handler, from one buffer or from blocks pulled one after
 * another. Scanner::run is a small state machine (wanting a value, a key, or what follows a value)
 * over a stack of open container kinds. peek, get and skip_space fetch the next block through
 * fill() whenever the current one runs out, so any token may span blocks. Strings are checked for
 * UTF-8 and unescaped as they are read. Numbers are gathered as text and passed on as unsigned,
 * signed or floating.
 */
#include "base/json_scan.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace qm {

namespace {

// Bytes a string may hold as they stand: not a quote, a backslash, a control
// character or the start of a multi-byte letter.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // 0x7F counts as plain: JSON forbids only 0x00 to 0x1F unescaped.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

class Scanner {
 public:
  Scanner(const char* begin, const char* end, const NextJsonBlock& next,
          nlohmann::json_sax<Json>& sax)
      : p_(begin), end_(end), next_(next), sax_(sax) {}

  bool run() {
    // One bit per open container: true for an object.
    std::vector<bool> open;
    enum class Want { kValue, kKey, kAfter } want = Want::kValue;
    while (true) {
      if (want == Want::kKey) {
        skip_space();
        // A key must be a string, and the handler may still refuse it, for example when the key is
        // repeated.
        if (get() != '"' || !string(text_) || !sax_.key(text_)) return false;
        skip_space();
        if (get() != ':') return false;
        want = Want::kValue;
        continue;
      }
      if (want == Want::kAfter) {
        skip_space();
        // With no container open the document is over; anything but the end of input after it
        // refuses the text.
        if (open.empty()) return peek() < 0;
        int c = get();
        bool object = open.back();
        if (c == ',') {
          want = object ? Want::kKey : Want::kValue;
        } else if (c == (object ? '}' : ']')) {
          open.pop_back();
          if (!(object ? sax_.end_object() : sax_.end_array())) return false;
        } else {
          return false;
        }
        continue;
      }
      skip_space();
      int c = peek();
      if (c == '{' || c == '[') {
        ++p_;
        bool object = c == '{';
        // A streaming scan cannot know how many elements follow, so npos is passed as the size.
        if (!(object ? sax_.start_object(npos) : sax_.start_array(npos))) return false;
        skip_space();
        // An empty container closes at once without entering open. A comma right after the opening
        // bracket then reaches the key or value check and is refused.
        if (peek() == (object ? '}' : ']')) {
          ++p_;
          if (!(object ? sax_.end_object() : sax_.end_array())) return false;
          want = Want::kAfter;
        } else {
          open.push_back(object);
          want = object ? Want::kKey : Want::kValue;
        }
        continue;
      }
      if (!scalar(c)) return false;
      want = Want::kAfter;
    }
  }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Asks next for blocks until one is non-empty. When next is absent or answers false, the scanner
  // stays ended and p_ and end_ become null, so every later peek answers -1.
  bool fill() {
    while (!ended_) {
      const char* b = nullptr;
      const char* e = nullptr;
      if (!next_ || !next_(b, e)) break;
      if (b != e) {
        p_ = b;
        end_ = e;
        return true;
      }
    }
    ended_ = true;
    p_ = end_ = nullptr;
    return false;
  }
  int peek() {
    if (p_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(*p_);
  }
  int get() {
    int c = peek();
    if (c >= 0) ++p_;
    return c;
  }
  void skip_space() {
    while (true) {
      while (p_ != end_) {
        char c = *p_;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++p_;
      }
      if (!fill()) return;
    }
  }

  bool scalar(int c) {
    switch (c) {
      case '"':
        ++p_;
        return string(text_) && sax_.string(text_);
      case 't': return word("true") && sax_.boolean(true);
      case 'f': return word("false") && sax_.boolean(false);
      case 'n': return word("null") && sax_.null();
      default: return number();
    }
  }

  bool word(const char* w) {
    for (; *w; ++w)
      if (get() != static_cast<unsigned char>(*w)) return false;
    return true;
  }

  // After the opening quote, up to and past the closing one.
  bool string(std::string& out) {
    out.clear();
    while (true) {
      if (p_ == end_ && !fill()) return false;
      // Plain bytes are copied in runs. A run that stops at a block's end goes on in the next
      // block after fill().
      const char* run = p_;
      while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, p_);
      if (p_ == end_) continue;
      // A byte of 0x80 or above starts a multi-byte letter; a byte below 0x20 had to be escaped.
      auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20 || !letter(c, out)) {
        return false;
      }
    }
  }

  // The rest of a multi-byte letter whose first byte is lead; overlong forms,
  // surrogates and code points past U+10FFFF are refused.
  bool letter(unsigned char lead, std::string& out) {
    int more;
    // Only the first continuation byte has a narrowed range: E0 needs A0 to BF (no overlong
    // forms), ED needs 80 to 9F (no surrogates), F0 needs 90 to BF, and F4 needs 80 to 8F (nothing
    // past U+10FFFF).
    int lo = 0x80, hi = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 and above fall through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    out += static_cast<char>(lead);
    for (int i = 0; i < more; ++i) {
      int b = get();
      if (b < lo || b > hi) return false;
      out += static_cast<char>(b);
      lo = 0x80;
      hi = 0xBF;
    }
    return true;
  }

  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int c = get();
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  bool escape(std::string& out) {
    int c = get();
    switch (c) {
      case '"': case '\\': case '/': out += static_cast<char>(c); return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int cp = hex4();
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (get() != '\\' || get() != 'u') return false;
      int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  void digits() {
    for (int c = peek(); c >= '0' && c <= '9'; c = peek()) {
      text_ += static_cast<char>(c);
      ++p_;
    }
  }

  bool number() {
    text_.clear();
    bool negative = peek() == '-';
    if (negative) {
      text_ += '-';
      ++p_;
    }
    int c = peek();
    // A leading zero stands alone: in "01" the 0 is read, then the '1' is refused by what run
    // expects after a value.
    if (c == '0') {
      text_ += '0';
      ++p_;
    } else if (c >= '1' && c <= '9') {
      digits();
    } else {
      return false;
    }
    bool whole = true;
    if (peek() == '.') {
      whole = false;
      text_ += '.';
      ++p_;
      size_t before = text_.size();
      digits();
      // A dot or an exponent with no digits after it, as in "1." or "1e", is refused.
      if (text_.size() == before) return false;
    }
    if (c = peek(); c == 'e' || c == 'E') {
      whole = false;
      text_ += static_cast<char>(c);
      ++p_;
      if (c = peek(); c == '+' || c == '-') {
        text_ += static_cast<char>(c);
        ++p_;
      }
      size_t before = text_.size();
      digits();
      if (text_.size() == before) return false;
    }
    const char* b = text_.data();
    const char* e = b + text_.size();
    // -5 goes to number_integer and 5 to number_unsigned. When from_chars fails (out of 64-bit
    // range, e.g. 18446744073709551616), the number falls through to the library, which reads it
    // as a float.
    if (whole && !negative) {
      uint64_t v = 0;
      if (std::from_chars(b, e, v).ec == std::errc()) return sax_.number_unsigned(v);
    } else if (whole) {
      int64_t v = 0;
      if (std::from_chars(b, e, v).ec == std::errc()) return sax_.number_integer(v);
    }
    // Fractions, exponents and integers too large for 64 bits are rare in
    // our documents: the library reads them, so that their values, and its
    // refusal of those beyond a double, are its own.
    Json value = Json::parse(text_, nullptr, /*allow_exceptions=*/false);
    // Whatever the library does not read as a float refuses the number.
    if (!value.is_number_float()) return false;
    return sax_.number_float(value.get<double>(), text_);
  }

  const char* p_;
  const char* end_;
  bool ended_ = false;
  // Held by reference: the caller's function must outlive the scan, as it does within scan_json's
  // single call.
  const NextJsonBlock& next_;
  nlohmann::json_sax<Json>& sax_;
  std::string text_;  // the current string, key or number, its room reused
};

}  // namespace

// With next empty, the end of [begin, end) is the end of input.
bool scan_json(const char* begin, const char* end, const NextJsonBlock& next,
               nlohmann::json_sax<Json>& sax) {
  return Scanner(begin, end, next, sax).run();
}

}  // namespace qm
