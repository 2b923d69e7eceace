/*
 * Converts text between UTF-8 and UTF-16, escapes text for XML output, and implements the stream
 * reader and the writer's flush. The reader decodes its stream block by block into one growing
 * UTF-16 buffer, FBufferedData, and walks it with the cursor FInternalIndex. Fill reads a block,
 * strips a byte-order mark or preamble on the first call only, and decodes it. Bytes of a sequence
 * cut at a block's end wait in FPending for the next block. Decoded text is kept until Close or
 * DiscardBufferedData, so revert can step back over characters already read. The writer collects
 * escaped text in fText and hands it to its stream only in flush.
 */
#include "lib/game/XmlStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/rtl/Exceptions.h"

namespace quorvel {

namespace {

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot lead.
int Utf8SequenceLength(uint8_t b) {
  if (b < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 only start overlong two-byte forms, and 0xF5 and above would pass
  // U+10FFFF, so all of these answer 0.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes one sequence of n bytes at p (n from Utf8SequenceLength); false when malformed.
bool Utf8DecodeSequence(const uint8_t* p, int n, char32_t& cp) {
  // Every byte after the lead must be a continuation byte (10xxxxxx); on false the caller emits
  // U+FFFD and skips only the lead byte, so the following bytes are decoded again on their own.
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return false;
  switch (n) {
    case 2: cp = char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F); return true;
    case 3:
      cp = char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      // Rejects overlong forms and surrogates: E0 80 80 gives 0, below 0x800; ED A0 80 gives
      // 0xD800, a surrogate.
      return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    default:
      cp = char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      // F4 90 80 80 gives 0x110000, past the last code point, so it is rejected.
      return cp >= 0x10000 && cp <= 0x10FFFF;
  }
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // Worked pair: U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving 0xD83D, and
    // 0xF600 & 0x3FF is 0x200, giving 0xDE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes UTF-8 into out; answers the bytes consumed. A sequence cut at the end stays
// unconsumed unless AFinal; a malformed byte becomes U+FFFD, as the platform's decoder does.
size_t DecodeUtf8(const uint8_t* p, size_t n, bool AFinal, std::u16string& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      // Runs of ASCII, the common case of markup.
      size_t j = i + 1;
      while (j < n && p[j] < 0x80) ++j;
      const size_t start = out.size();
      // Grows the output once for the whole ASCII run, then widens each byte to one UTF-16 unit.
      out.resize(start + (j - i));
      for (size_t k = i; k < j; ++k) out[start + k - i] = p[k];
      i = j;
      continue;
    }
    const int len = Utf8SequenceLength(b);
    if (len == 0) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    if (i + size_t(len) > n) {
      // Cut at the end: keep it for the next block when the bytes so far may still be valid.
      bool prefixValid = true;
      // Only the bytes present are checked. With E2 82 at the end of a non-final block, the
      // function answers i, leaving both bytes for the next block. When the block is final or a
      // byte is no continuation, the lead becomes U+FFFD and the rest is decoded anew.
      for (size_t k = i + 1; k < n; ++k) prefixValid = prefixValid && (p[k] & 0xC0) == 0x80;
      if (!AFinal && prefixValid) return i;
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp;
    if (Utf8DecodeSequence(p + i, len, cp)) {
      AppendCodePoint(out, cp);
      i += size_t(len);
    } else {
      out += char16_t(0xFFFD);
      ++i;
    }
  }
  return i;
}

size_t DecodeUtf16(const uint8_t* p, size_t n, bool ABigEndian, bool AFinal, std::u16string& out) {
  // Units are copied as they are, surrogates unchecked. From 5 bytes in a non-final block, two
  // units are decoded and 4 is answered, so the odd byte waits for the next block.
  const size_t units = n / 2;
  for (size_t k = 0; k < units; ++k) {
    const uint8_t a = p[2 * k], b = p[2 * k + 1];
    out += ABigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
  }
  if (n % 2 == 0) return n;
  if (!AFinal) return n - 1;
  out += char16_t(0xFFFD);  // an odd last byte
  return n;
}

}  // namespace

void AppendUtf16AsUtf8(std::string& AOut, const char16_t* AText, size_t ACount) {
  size_t i = 0;
  while (i < ACount) {
    char16_t c = AText[i];
    if (c < 0x80) {
      size_t j = i + 1;
      while (j < ACount && AText[j] < 0x80) ++j;
      const size_t start = AOut.size();
      AOut.resize(start + (j - i));
      for (size_t k = i; k < j; ++k) AOut[start + k - i] = static_cast<char>(AText[k]);
      i = j;
      continue;
    }
    char32_t cp = c;
    ++i;
    // A high surrogate combines only with a low one right after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i < ACount && AText[i] >= 0xDC00 && AText[i] <= 0xDFFF) {
      cp = 0x10000 + (char32_t(c - 0xD800) << 10) + (AText[i] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char buf[4];
    size_t n;
    // Every cp reaching here is at least 0x80, since ASCII runs were handled above, so this branch
    // covers 0x80 to 0x7FF.
    if (cp < 0x800) {
      buf[0] = char(0xC0 | (cp >> 6));
      buf[1] = char(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      buf[0] = char(0xE0 | (cp >> 12));
      buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = char(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      buf[0] = char(0xF0 | (cp >> 18));
      buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = char(0x80 | (cp & 0x3F));
      n = 4;
    }
    AOut.append(buf, n);
  }
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  std::string out;
  AppendUtf16AsUtf8(out, AText.data(), AText.size());
  return out;
}

std::u16string Utf8ToUtf16(std::string_view AText) {
  std::u16string out;
  // Decoded as final, so a sequence cut at the text's end becomes U+FFFD; the count of bytes used
  // is not needed.
  DecodeUtf8(reinterpret_cast<const uint8_t*>(AText.data()), AText.size(), true, out);
  return out;
}

namespace {

template <class TOut>
void AppendEscaped(TOut& AOut, std::string_view AText, bool AAttribute) {
  // The reader trims blanks around element text, so blanks at either end of it are written
  // as references, which it decodes after trimming.
  const auto blank = [](char c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; };
  // For element text, lead and trail bound the part between blank runs; each blank outside it
  // becomes a numeric reference. " a\n" gives lead 1 and trail 2, and is written "&#32;a&#10;".
  // For all-blank text, both end at the size, so every character is a reference.
  size_t lead = 0, trail = AText.size();
  if (!AAttribute) {
    while (lead < trail && blank(AText[lead])) ++lead;
    while (trail > lead && blank(AText[trail - 1])) --trail;
  }
  size_t from = 0;
  char reference[8];
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    const char* with = nullptr;
    switch (c) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      // In attributes, '>' stays raw; in element text, '"' stays raw.
      case '>': with = AAttribute ? nullptr : "&gt;"; break;
      case '"': with = AAttribute ? "&quot;" : nullptr; break;
      // Kept as references so that readers that normalise attribute blanks read them back.
      case '\t': with = AAttribute ? "&#9;" : nullptr; break;
      case '\n': with = AAttribute ? "&#10;" : nullptr; break;
      case '\r': with = AAttribute ? "&#13;" : nullptr; break;
      default: break;
    }
    // The numeric reference takes the place of any escape chosen by the switch above; only blanks
    // reach this test.
    if (i < lead || i >= trail) {
      std::snprintf(reference, sizeof reference, "&#%d;", int(c));
      with = reference;
    }
    if (!with) continue;
    // The run since the last escape is copied in one piece, then the replacement; from then points
    // just past the replaced character.
    AOut.append(AText.substr(from, i - from));
    AOut.append(std::string_view(with));
    from = i + 1;
  }
  AOut.append(AText.substr(from));
}

}  // namespace

void Mz_AppendEscaped(std::string& AOut, std::string_view AText, bool AAttribute) {
  AppendEscaped(AOut, AText, AAttribute);
}

// ---------------------------------------------------------------------------------------------
// TMz_StreamReader

TMz_StreamReader::TMz_StreamReader(TStream* AStream, bool ADetectBOM) {
  // Reads UTF-8 with the default buffer size unless a byte-order mark says otherwise.
  Init(AStream, &TEncoding::UTF8(), ADetectBOM, DefaultBufferSize);
}

TMz_StreamReader::TMz_StreamReader(TStream* AStream, const TEncoding* AEncoding, bool ADetectBOM,
                                   int32_t ABufferSize) {
  Init(AStream, AEncoding, ADetectBOM, ABufferSize);
}

TMz_StreamReader::TMz_StreamReader(const std::string& AFileName, bool ADetectBOM) {
  Init(New<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone), &TEncoding::UTF8(), ADetectBOM,
       DefaultBufferSize);
  // Set after Init, so Close frees the file stream this constructor made.
  FOwnsStream = true;
}

TMz_StreamReader::TMz_StreamReader(const std::string& AFileName, const TEncoding* AEncoding, bool ADetectBOM,
                                   int32_t ABufferSize) {
  // Checked before the file is opened, so a call with a null encoding never opens the file.
  if (!AEncoding) throw EArgumentNilException("Encoding");
  Init(New<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone), AEncoding, ADetectBOM, ABufferSize);
  FOwnsStream = true;
}

void TMz_StreamReader::Init(TStream* AStream, const TEncoding* AEncoding, bool ADetectBOM, int32_t ABufferSize) {
  if (!AStream) throw EArgumentNilException("Stream");
  if (!AEncoding) throw EArgumentNilException("Encoding");
  FStream = AStream;
  FEncoding = AEncoding;
  FDetectBOM = ADetectBOM;
  // Without mark detection, the given encoding's own preamble is still stripped, once, by the
  // first Fill.
  FSkipPreamble = !ADetectBOM;
  FBufferSize = std::max(ABufferSize, MinBufferSize);
}

TMz_StreamReader::~TMz_StreamReader() { Close(); }

void TMz_StreamReader::Close() {
  // Only a stream this reader opened is freed; a stream passed in stays the caller's and FStream
  // still points at it.
  if (FOwnsStream) {
    TStream* stream = FStream;
    FStream = nullptr;
    FOwnsStream = false;
    Free(stream);
  }
  FBufferedData.clear();
  FBufferedData.shrink_to_fit();
}

bool TMz_StreamReader::IsDataToBuffer(int64_t ACount, int64_t AOffset) const {
  // Answers whether another Fill is needed to hold ACount characters from the cursor plus offset.
  // The test is strict: cursor 9, count 1 and size 10 gives 10 < 10, false, so a block is read
  // ahead while the stream has data.
  const int64_t index = FInternalIndex + std::max<int64_t>(AOffset, 0);
  if (index + ACount < static_cast<int64_t>(FBufferedData.size())) return false;
  return !FNoDataInStream;
}

void TMz_StreamReader::Decode(const uint8_t* p, size_t n, bool AFinal) {
  size_t used;
  // Encodings are told apart by the identity of the shared TEncoding objects.
  if (FEncoding == &TEncoding::UTF8()) {
    used = DecodeUtf8(p, n, AFinal, FBufferedData);
  } else if (FEncoding == &TEncoding::Unicode() || FEncoding == &TEncoding::BigEndianUnicode()) {
    used = DecodeUtf16(p, n, FEncoding == &TEncoding::BigEndianUnicode(), AFinal, FBufferedData);
  } else {
    // Single-byte code pages: every byte is a character of its own.
    std::string utf8;
    // The bytes are first turned into UTF-8 text, which is decoded as final, so nothing stays
    // pending.
    FEncoding->TryAppendString(p, n, utf8);
    DecodeUtf8(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), true, FBufferedData);
    used = n;
  }
  // Bytes the decoder left, a cut sequence or an odd UTF-16 byte, wait here; Fill puts them in
  // front of the next block.
  FPending.assign(p + used, p + n);
}

bool TMz_StreamReader::Fill() {
  if (FNoDataInStream || !FStream) return false;
  const size_t keep = FPending.size();
  // The block holds the pending bytes, then room for up to FBufferSize new ones.
  FBlock.resize(keep + size_t(FBufferSize));
  std::copy(FPending.begin(), FPending.end(), FBlock.begin());
  const int64_t got = FStream->Read(FBlock.data() + keep, FBufferSize);
  // A short read marks the stream as ended, so the decode below is final and later calls to Fill
  // answer false at once.
  if (got < FBufferSize) FNoDataInStream = true;
  size_t n = keep + size_t(std::max<int64_t>(got, 0));
  const uint8_t* p = FBlock.data();
  if (FDetectBOM) {
    // Starts as UTF-8, which stays the encoding when the call leaves it unchanged; mark is the
    // length of the mark to skip.
    const TEncoding* found = &TEncoding::UTF8();
    const size_t mark = TEncoding::GetBufferEncoding(p, n, found);
    FEncoding = found;
    p += mark;
    n -= mark;
    FDetectBOM = false;
  } else if (FSkipPreamble) {
    const std::vector<uint8_t> preamble = FEncoding->GetPreamble();
    if (!preamble.empty() && n >= preamble.size() && std::memcmp(p, preamble.data(), preamble.size()) == 0) {
      p += preamble.size();
      n -= preamble.size();
    }
    FSkipPreamble = false;
  }
  Decode(p, n, FNoDataInStream);
  // Answers whether bytes came, not whether characters did: a block holding only part of a
  // sequence answers true with nothing decoded.
  return got > 0;
}

void TMz_StreamReader::FillAll() {
  // One allocation for the whole text (a character takes at least one byte).
  if (FStream && !FNoDataInStream) {
    const int64_t left = FStream->GetSize() - FStream->GetPosition();
    if (left > 0) FBufferedData.reserve(FBufferedData.size() + size_t(left));
  }
  // Reads until a Fill brings no bytes.
  while (Fill()) {
  }
}

int32_t TMz_StreamReader::Read() {
  while ((FBufferedData.empty() || IsDataToBuffer(1, 0)) && Fill()) {
  }
  if (FBufferedData.empty()) return -1;
  // The cursor advances even when past the end and answering -1, and revert counts that step as
  // well.
  const int64_t at = FInternalIndex++;
  if (at >= 0 && at < static_cast<int64_t>(FBufferedData.size())) return FBufferedData[size_t(at)];
  return -1;
}

int32_t TMz_StreamReader::Current() const {
  // Reads nothing from the stream: it answers the character under the cursor, which after Read is
  // the next unread one.
  if (FInternalIndex >= 0 && FInternalIndex < static_cast<int64_t>(FBufferedData.size()))
    return FBufferedData[size_t(FInternalIndex)];
  return -1;
}

int32_t TMz_StreamReader::Peek() {
  while (IsDataToBuffer(1, 1) && Fill()) {
  }
  // Answers the character after the cursor. After Read has answered 'a' from "ab", the cursor sits
  // on 'b' and Peek looks one beyond it, raising when nothing is there.
  const int64_t at = FInternalIndex + 1;
  if (at < 0 || at >= static_cast<int64_t>(FBufferedData.size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  return FBufferedData[size_t(at)];
}

int32_t TMz_StreamReader::Read(std::u16string& ABuffer, int32_t AIndex, int32_t ACount) {
  if (AIndex < 0 || ACount < 0 || int64_t(AIndex) + ACount > int64_t(ABuffer.size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  while (!FNoDataInStream && IsDataToBuffer(ACount, 0) && Fill()) {
  }
  // -1 when nothing was ever decoded; 0 when the cursor is at or past the buffer's end.
  if (FBufferedData.empty()) return -1;
  const int64_t size = static_cast<int64_t>(FBufferedData.size());
  if (FInternalIndex < 0 || FInternalIndex >= size) return 0;
  const int64_t count = std::min<int64_t>(ACount, size - FInternalIndex);
  std::copy_n(FBufferedData.begin() + FInternalIndex, count, ABuffer.begin() + AIndex);
  FInternalIndex += count;
  return static_cast<int32_t>(count);
}

int32_t TMz_StreamReader::ReadBlock(std::u16string& ABuffer, int32_t AIndex, int32_t ACount) {
  // Only grows the buffer to ACount; AIndex + ACount must still fit, or Read raises.
  if (ACount > 0 && static_cast<int32_t>(ABuffer.size()) < ACount) ABuffer.resize(size_t(ACount));
  return Read(ABuffer, AIndex, ACount);
}

std::u16string TMz_StreamReader::ReadLine() {
  std::u16string line;
  for (;;) {
    const int32_t c = Read();
    if (c < 0) break;
    if (c == '\n') break;
    if (c == '\r') {
      // For \r\n, the \n is skipped as part of the same break. When \r is the last buffered
      // character, one more block may be read to see whether \n follows, so a pair split across
      // blocks still counts once.
      if (Current() == '\n' || (eod() && IsDataToBuffer(1, 0) && Fill() && Current() == '\n')) ++FInternalIndex;
      break;
    }
    line += static_cast<char16_t>(c);
  }
  return line;
}

std::u16string TMz_StreamReader::ReadToEnd() {
  FillAll();
  const int64_t size = static_cast<int64_t>(FBufferedData.size());
  std::u16string rest;
  if (FInternalIndex >= 0 && FInternalIndex < size) rest.assign(FBufferedData, size_t(FInternalIndex));
  // The cursor lands at the end, while the whole text stays buffered for revert.
  FInternalIndex = std::max(FInternalIndex, size);
  return rest;
}

void TMz_StreamReader::revert(int64_t ACount) {
  // Steps back only within buffered text and never below index 0.
  if (FInternalIndex - ACount < 0) throw Exception("invalid internal index revert");
  FInternalIndex -= ACount;
}

void TMz_StreamReader::forward(int64_t ACount) {
  // The cursor is not bounded here; at most one more block is read.
  FInternalIndex += ACount;
  if (FBufferedData.empty() || IsDataToBuffer(1, 0)) Fill();
}

bool TMz_StreamReader::EndOfStream() {
  // Reads a first block when nothing is buffered yet.
  if (FBufferedData.empty() && !FNoDataInStream) Fill();
  return FNoDataInStream && FBufferedData.empty();
}

void TMz_StreamReader::DiscardBufferedData() {
  // Forgets decoded and pending data, so the next read decodes from the stream's current position;
  // the mark is not looked for again.
  FInternalIndex = 0;
  FBufferedData.clear();
  FPending.clear();
  FNoDataInStream = false;
}

// ---------------------------------------------------------------------------------------------
// TMz_StreamWriter

void TMz_StreamWriter::writeEscaped(std::string_view AData, bool AAttribute) {
  // Appends to fText only; nothing reaches the stream until flush.
  AppendEscaped(fText, AData, AAttribute);
}

void TMz_StreamWriter::flush() {
  // Without a stream, the text stays in fText.
  if (!fStream) return;
  const std::string_view text = fText.view();
  // Taking the block leaves the stream as the writes below would: the text from its start, its
  // size the text's, the position at the end.
  TMemoryStream* memory = TMemoryStream::PlainMemory(fStream);
  // The block is adopted only when the stream holds no more than the text, the case where writing
  // from position 0 would also end with the text's size.
  if (memory && memory->GetSize() <= int64_t(text.size())) {
    const int64_t size = int64_t(text.size());
    size_t capacity = 0;
    // The stream takes over fText's block, along with its capacity.
    char* block = fText.release(capacity);
    memory->Adopt(block, size, int64_t(capacity));
    return;
  }
  constexpr size_t Piece = 1048576;
  // Writes from the stream's start in pieces of 1 MiB, then empties the text.
  fStream->SetPosition(0);
  for (size_t at = 0; at < text.size(); at += Piece)
    fStream->WriteBuffer(text.data() + at, int64_t(std::min(Piece, text.size() - at)));
  fText.clear();
}

}  // namespace quorvel
