/*
 * Splits form text into tokens, and keeps the registry of form texts with the entry points that
 * read and write them. The parser always holds one current token: the constructor scans the first,
 * and Next skips blanks, stamps the token with the line and column where it starts, then picks a
 * reader by the first character. The readers advance through Advance so line and column stay right
 * for Error. The registry is a process-wide map from upper-cased class name to text, guarded by a
 * mutex; ReadFormResource looks a text up and hands it to TReader.
 */
#include "framework/classes/FormText.h"

#include <map>
#include <mutex>

#include "framework/classes/Filer.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/SysUtils.h"

namespace quorvel {

namespace {

// ASCII only: a byte above 127 is negative as char, so non-ASCII letters reach Next's
// invalid-character error.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Answers -1 for a non-hex character, which is what ends the hex loops; 'b' gives 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Callers pass only scalar values up to 0x10FFFF, never surrogates. Example: 0xE9 gives 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TFormParser

TFormParser::TFormParser(std::string_view Text) : FText(Text) { Next(); }

// Reports the position where the current token began, so an error deep inside a string or number
// points at its start.
void TFormParser::Error(const std::string& Message) const {
  throw EParserError(Format("%s on line %d, column %d", {Message, FToken.Line, FToken.Column}));
}

bool TFormParser::SameIdent(std::string_view Word) const { return SameText(FToken.Text, Word); }

void TFormParser::Expect(char c) {
  if (!IsSymbol(c)) Error(Format("'%s' expected", {std::string(1, c)}));
  Next();
}

std::string TFormParser::ExpectIdent() {
  if (FToken.Kind != TFormTokenKind::Ident) Error("Identifier expected");
  // Moved rather than copied: Next resets FToken straight after.
  std::string s = std::move(FToken.Text);
  Next();
  return s;
}

void TFormParser::Advance() {
  if (FPos < FText.size()) {
    if (FText[FPos] == '\n') {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
    ++FPos;
  }
}

void TFormParser::SkipBlanks() {
  while (FPos < FText.size()) {
    const char c = FText[FPos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') Advance();
    else break;
  }
}

void TFormParser::Next() {
  SkipBlanks();
  FToken = TFormToken();
  FToken.Line = FLine;
  FToken.Column = FColumn;
  // At the end the token stays EndOfText, and further calls keep answering it.
  if (FPos >= FText.size()) return;
  const char c = FText[FPos];
  if (IsIdentStart(c)) {
    FToken.Kind = TFormTokenKind::Ident;
    const size_t start = FPos;
    for (;;) {
      while (IsIdentChar(Peek())) Advance();
      // A dot joins only when an identifier start follows, so "Position.X" is one token.
      if (Peek() == '.' && IsIdentStart(Peek(1))) Advance();
      else break;
    }
    FToken.Text.assign(FText.substr(start, FPos - start));
  } else if (c == '\'' || c == '#') {
    ReadString();
  } else if (IsDigit(c) || ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '.')) || c == '$') {
    ReadNumber();
  } else if (c == '{') {
    ReadBinary();
  } else if (c == '=' || c == ':' || c == '[' || c == ']' || c == '(' || c == ')' || c == '<' || c == '>' ||
             c == ',' || c == '+') {
    FToken.Kind = TFormTokenKind::Symbol;
    FToken.Symbol = c;
    Advance();
  } else {
    Error(Format("Invalid character '%s'", {std::string(1, c)}));
  }
}

void TFormParser::ReadString() {
  FToken.Kind = TFormTokenKind::String;
  std::string& s = FToken.Text;
  for (;;) {
    // One string: quoted runs and #nn codes written without blanks between them; strings
    // joined with "+" (also across lines) make one value.
    while (Peek() == '\'' || Peek() == '#') {
      if (Peek() == '\'') {
        Advance();
        for (;;) {
          // A quoted run cannot cross a line; longer text is joined with '+'.
          if (FPos >= FText.size() || Peek() == '\n' || Peek() == '\r') Error("Unterminated string");
          if (Peek() == '\'') {
            // A doubled quote is one quote: 'it''s' gives it's.
            if (Peek(1) == '\'') {
              s += '\'';
              Advance();
              Advance();
              continue;
            }
            Advance();
            break;
          }
          s += Peek();
          Advance();
        }
      } else {
        Advance();
        uint32_t code = 0;
        bool any = false;
        // "#$41" and "#65" both give 'A'. The range check inside each loop stops a long digit run
        // before the code overflows uint32_t.
        if (Peek() == '$') {
          Advance();
          for (int h; (h = HexValue(Peek())) >= 0; Advance()) {
            code = code * 16 + static_cast<uint32_t>(h);
            any = true;
            if (code > 0x10FFFF) Error("Invalid character code");
          }
        } else {
          for (; IsDigit(Peek()); Advance()) {
            code = code * 10 + static_cast<uint32_t>(Peek() - '0');
            any = true;
            if (code > 0x10FFFF) Error("Invalid character code");
          }
        }
        // A '#' without digits, or a UTF-16 surrogate code, is refused, so AppendUtf8 only sees
        // valid code points.
        if (!any || (code >= 0xD800 && code <= 0xDFFF)) Error("Invalid character code");
        AppendUtf8(s, code);
      }
    }
    // Blanks are skipped only to look for '+'. Without one, the scan goes back to just after the
    // string, where Next resumes.
    const size_t savePos = FPos;
    const int saveLine = FLine, saveColumn = FColumn;
    SkipBlanks();
    if (Peek() != '+') {
      FPos = savePos;
      FLine = saveLine;
      FColumn = saveColumn;
      return;
    }
    Advance();
    SkipBlanks();
    // A '+' must be followed by another string: 'a' + 1 raises here.
    if (Peek() != '\'' && Peek() != '#') Error("String expected after '+'");
  }
}

void TFormParser::ReadNumber() {
  const size_t start = FPos;
  if (Peek() == '$') {
    Advance();
    uint64_t v = 0;
    int digits = 0;
    for (int h; (h = HexValue(Peek())) >= 0; Advance()) {
      // At most 16 hex digits, which fit 64 bits; the cast then makes $FFFFFFFFFFFFFFFF the value
      // -1.
      if (++digits > 16) Error("Number too large");
      v = v * 16 + static_cast<uint64_t>(h);
    }
    if (digits == 0) Error("Hexadecimal number expected");
    FToken.Kind = TFormTokenKind::Integer;
    FToken.Int = static_cast<int64_t>(v);
    FToken.Text.assign(FText.substr(start, FPos - start));
    return;
  }
  if (Peek() == '-' || Peek() == '+') Advance();
  bool isFloat = false;
  while (IsDigit(Peek())) Advance();
  // A dot makes a float only when a digit follows, so "1." falls through to the invalid-number
  // check.
  if (Peek() == '.' && IsDigit(Peek(1))) {
    isFloat = true;
    Advance();
    while (IsDigit(Peek())) Advance();
  }
  // The exponent is taken only with digits ("1e5", "2E-3"); a bare "1e" leaves 'e', which raises
  // below.
  if ((Peek() == 'e' || Peek() == 'E') &&
      (IsDigit(Peek(1)) || ((Peek(1) == '-' || Peek(1) == '+') && IsDigit(Peek(2))))) {
    isFloat = true;
    Advance();
    if (Peek() == '-' || Peek() == '+') Advance();
    while (IsDigit(Peek())) Advance();
  }
  // Stops text such as "12abc" or "1.2.3" from splitting into separate tokens.
  if (IsIdentChar(Peek()) || Peek() == '.') Error("Invalid number");
  std::string text(FText.substr(start, FPos - start));
  if (isFloat) {
    FToken.Kind = TFormTokenKind::Float;
    if (!TryStrToFloat(text, FToken.Float)) Error(Format("Invalid number %s", {text}));
  } else {
    FToken.Kind = TFormTokenKind::Integer;
    // Integer tokens keep their text without a leading '+', while Float text keeps it.
    if (text[0] == '+') text.erase(0, 1);
    if (!TryStrToInt64(text, FToken.Int)) Error(Format("Number %s out of range", {text}));
  }
  FToken.Text = std::move(text);
}

void TFormParser::ReadBinary() {
  FToken.Kind = TFormTokenKind::Binary;
  Advance();
  for (;;) {
    SkipBlanks();
    // Blanks, line breaks included, may stand between the digits; Text collects only the hex
    // digits.
    if (FPos >= FText.size()) Error("Unterminated binary data");
    const char c = Peek();
    if (c == '}') {
      Advance();
      break;
    }
    if (HexValue(c) < 0) Error("Invalid binary data");
    FToken.Text += c;
    Advance();
  }
  // Two digits per byte, so "{0A1}" is refused.
  if (FToken.Text.size() % 2 != 0) Error("Invalid binary data");
}

// ---------------------------------------------------------------------------------------
// Entry points and the resource registry

void ReadComponentResource(TComponent* Root, std::string_view Text) {
  // Unlike ReadFormResource, a null root raises here.
  if (!Root) throw EReadError("No root component to read into");
  TReader reader(Root, Text);
  reader.ReadRootComponent();
}

std::string WriteComponentResource(TComponent* Root) {
  if (!Root) throw EWriteError("No root component to write");
  TWriter writer(Root);
  return writer.WriteRootComponent();
}

namespace {
struct TFormResources {
  std::mutex Lock;
  std::map<std::string, std::string> Texts;  // key: upper-cased class name
};
TFormResources& FormResources() {
  // A function-local static, built on first use.
  static TFormResources resources;
  return resources;
}
}  // namespace

void RegisterFormResource(std::string_view ClassName, std::string_view Text) {
  TFormResources& r = FormResources();
  std::lock_guard lock(r.Lock);
  // Registering a name again replaces its text.
  r.Texts[UpperCase(ClassName)] = std::string(Text);
}

void UnregisterFormResource(std::string_view ClassName) {
  TFormResources& r = FormResources();
  std::lock_guard lock(r.Lock);
  r.Texts.erase(UpperCase(ClassName));
}

const std::string* FindFormResource(std::string_view ClassName) {
  TFormResources& r = FormResources();
  std::lock_guard lock(r.Lock);
  auto it = r.Texts.find(UpperCase(ClassName));
  // The pointer outlives the lock. It points into the map, so it stays usable only until that name
  // is unregistered.
  return it == r.Texts.end() ? nullptr : &it->second;
}

bool ReadFormResource(TComponent* Root) {
  if (!Root) return false;
  // ClassName is upper-cased by FindFormResource, so the match ignores ASCII case.
  const std::string* text = FindFormResource(Root->ClassName());
  if (!text) return false;
  ReadComponentResource(Root, *text);
  return true;
}

}  // namespace quorvel
