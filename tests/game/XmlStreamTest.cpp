/*
 * Checks TMz_StreamReader, TMz_StreamWriter and TMz_XmlDocument against byte streams in memory.
 * Encode builds the input bytes for an encoding, with or without its mark. DecodeAll drains a
 * reader over those bytes, and the reader has to work out the encoding by itself. The reader tests
 * cover decoding, block boundaries and malformed bytes, then cursor moves, the end of input and
 * line breaks. The writer tests cover what flush leaves in the stream. The last test checks that a
 * document reads the same tree and reports the same error position in every encoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Encoding.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {
namespace {

// The preamble (the byte order mark) goes first only when AMark is set, and AppendBytes then adds
// the encoded text after it. With the mark off, the bytes are the bare encoding.
TBytes Encode(const std::string& AText, const TEncoding& AEncoding, bool AMark) {
  TBytes bytes = AMark ? AEncoding.GetPreamble() : TBytes();
  AEncoding.AppendBytes(AText, bytes);
  return bytes;
}

// The reader is given no encoding, so it must find one from the bytes. The first case below shows
// that unmarked input is read as UTF-8.
std::u16string DecodeAll(const TBytes& ABytes) {
  TBytesStream stream(ABytes);
  TMz_StreamReader reader(&stream);
  return reader.ReadToEnd();
}

TEST(XmlStreamReader, DecodesByMarkAndAcrossBlocks) {
  // One sequence each of 1, 2, 3 and 4 bytes. The 4-byte one becomes a surrogate pair, so the
  // expected result is 6 UTF-16 units.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string units = u"a\u00E9\u20AC\U0001F600z";
  const struct {
    const char* Name;
    TBytes Bytes;
  } cases[] = {{"UTF-8", Encode(text, TEncoding::UTF8(), false)},
               {"UTF-8 with mark", Encode(text, TEncoding::UTF8(), true)},
               {"UTF-16 LE with mark", Encode(text, TEncoding::Unicode(), true)},
               {"UTF-16 BE with mark", Encode(text, TEncoding::BigEndianUnicode(), true)}};
  // Every case must give exactly the same units. The streamed name tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(DecodeAll(c.Bytes), units) << c.Name;

  // A 3-byte character and a surrogate pair cut by the 4096-byte fill.
  for (size_t pad : {4094u, 4095u, 4093u, 4094u - 2}) {
    // The 3-byte character starts at byte pad. With pad 4095 it is cut after its first byte, with
    // 4094 after its second, and with 4093 it ends exactly at 4096, so the 4-byte sequence opens
    // the next fill. With 4092 the 4-byte sequence itself is cut after its first byte.
    std::string s(pad, 'x');
    s += "\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u16string expected(pad, u'x');
    expected += u"\u20AC\U0001F600";
    EXPECT_EQ(DecodeAll(Encode(s, TEncoding::UTF8(), false)), expected) << pad;
    // This is an even count, so the UTF-16 input stays whole units. With the 2-byte mark and 4094
    // x's, the pair sits at bytes 8190 to 8193 and is split at 8192 between its two units.
    std::string s16(pad / 2 * 2, 'x');
    s16 += "\xF0\x9F\x98\x80";
    std::u16string e16(pad / 2 * 2, u'x');
    e16 += u"\U0001F600";
    EXPECT_EQ(DecodeAll(Encode(s16, TEncoding::Unicode(), true)), e16) << pad;
  }
  // Malformed bytes become U+FFFD instead of stopping the reader.
  EXPECT_EQ(DecodeAll(TBytes{'a', 0xFF, 'b', 0xE2, 0x82}), u"a\uFFFDb\uFFFD\uFFFD");
}

// Cursor rules of the reader on three ASCII bytes.
TEST(XmlStreamReader, PositionsPeekAndTheEnd) {
  TBytesStream stream(TBytes{'a', 'b', 'c'});
  TMz_StreamReader reader(&stream);
  EXPECT_TRUE(reader.eod());  // nothing decoded yet
  EXPECT_EQ(reader.Read(), 'a');
  // Current is the character under the cursor after a Read, and Peek is the one after it. Neither
  // moves the cursor.
  EXPECT_EQ(reader.Current(), 'b');
  EXPECT_EQ(reader.Peek(), 'c');
  EXPECT_EQ(reader.Read(), 'b');
  EXPECT_EQ(reader.Read(), 'c');
  EXPECT_TRUE(reader.eod());
  // Reading past the end gives -1 but still moves the cursor, so position reaches 4 for a
  // 3-character input.
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.position(), 4);
  // Peek past the end throws instead of returning -1.
  EXPECT_THROW(reader.Peek(), EArgumentOutOfRangeException);
  // Moving back into text already decoded works. The next Read gives the character at index 1.
  reader.setPosition(1);
  EXPECT_EQ(reader.Read(), 'b');
  // The cursor is at 2 after reading 'b', so revert(2) brings it to 0.
  reader.revert(2);
  EXPECT_EQ(reader.position(), 0);
  try {
    // Going below 0 must raise an Exception with exactly this message.
    reader.revert(1);
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "invalid internal index revert");
  }
  std::u16string block;
  reader.setPosition(1);
  // From position 1 only 'b' and 'c' remain, so asking for 5 returns 2. Only the first 2 units of
  // the block are defined.
  EXPECT_EQ(reader.ReadBlock(block, 5), 2);
  EXPECT_EQ(block.substr(0, 2), u"bc");

  TBytesStream empty;
  TMz_StreamReader none(&empty);
  EXPECT_TRUE(none.EndOfStream());
  // An empty stream gives -1 without moving the cursor, unlike the past-the-end read above, which
  // moved it to 4.
  EXPECT_EQ(none.Read(), -1);
  EXPECT_EQ(none.position(), 0);
  // A reader needs a stream, and a null pointer is refused at construction.
  EXPECT_THROW(TMz_StreamReader(static_cast<TStream*>(nullptr)), EArgumentNilException);

  // Both CR LF and a lone CR end a line. The last line is returned without any line ending.
  TBytesStream lines(TBytes{'x', '\r', '\n', 'y', '\r', 'z'});
  TMz_StreamReader lineReader(&lines);
  EXPECT_EQ(lineReader.ReadLine(), u"x");
  EXPECT_EQ(lineReader.ReadLine(), u"y");
  EXPECT_EQ(lineReader.ReadLine(), u"z");
}

TEST(XmlStreamWriter, FlushKeepsTheTailAndPlainWritersHaveNoTabs) {
  // The stream already holds 100 bytes of '#', so the test can show what flush leaves untouched.
  TBytesStream stream(TBytes(100, '#'));
  TMz_StreamWriter writer(&stream, false);
  // On a writer built with false, indent and outdent add no tab characters.
  writer.indent();
  writer.write("0123456789", true);
  writer.outdent();
  writer.flush();
  // Flushing 10 bytes over 100 overwrites in place and does not shrink the stream.
  EXPECT_EQ(stream.GetSize(), 100);
  const TBytes& bytes = stream.GetBytes();
  // The 10 written digits, followed by the first two original bytes.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "0123456789##");

  // With no stream, the text stays in the writer and Text returns it.
  TMz_StreamWriter pretty(nullptr, true);
  pretty.indent();
  pretty.indent();
  pretty.write("x", true);
  pretty.outdent();
  pretty.write("y", true);
  // At two levels, x gets two tabs. After one outdent, y gets one tab. Nothing is written between
  // the two pieces.
  EXPECT_EQ(pretty.Text(), "\t\tx\ty");
}

// A plain memory stream holding no more than the text takes the writer's block as it is; any
// other stream gets the text copied in. Either way it ends as the text, positioned at its end.
TEST(XmlStreamWriter, FlushHandsItsBlockToAnEmptyMemoryStream) {
  // 100000 bytes, so the writer's block is large and its address is easy to compare.
  const std::string text(100000, 'x');
  TMemoryStream memory;
  TBytesStream bytes;
  TBytesStream shorter(TBytes(10, '#'));
  // An empty memory stream, an empty bytes stream, and a bytes stream already holding 10 bytes.
  for (TMemoryStream* stream : {&memory, static_cast<TMemoryStream*>(&bytes), static_cast<TMemoryStream*>(&shorter)}) {
    TMz_StreamWriter writer(stream, false);
    writer.write(text);
    // The address is taken before flush, so the next check can compare where the bytes ended up.
    const void* block = writer.Text().data();
    writer.flush();
    // For all three streams the memory is the writer's own former block, and the writer is left
    // with no text.
    EXPECT_EQ(stream->GetMemory(), block);
    EXPECT_TRUE(writer.Text().empty());
    ASSERT_EQ(stream->GetSize(), int64_t(text.size()));
    EXPECT_EQ(stream->GetPosition(), int64_t(text.size()));
    EXPECT_EQ(std::string(static_cast<const char*>(stream->GetMemory()), text.size()), text);
  }
  // The bytes stream's vector also holds exactly the text.
  EXPECT_EQ(bytes.GetBytes(), TBytes(text.begin(), text.end()));
  // Saved again into the same stream, the document replaces what the stream held.
  TMz_XmlDocument doc;
  // This stream still holds 100000 bytes from the loop above, and the save must replace all of
  // them.
  doc.loadFromString("<a><b/></a>");
  const std::string saved = doc.saveToString(false);
  doc.saveToStream(&memory, false);
  // The size is the length of the saved text, so none of the old x's remain after it.
  EXPECT_EQ(std::string(static_cast<const char*>(memory.GetMemory()), size_t(memory.GetSize())), saved);
}

// One document in four encodings gives the same tree and the same error positions (a
// character outside the BMP counts two units).
TEST(XmlStreamReader, DocumentsReadTheSameInEveryEncoding) {
  // There is a 4-byte character in an attribute and a 2-byte one in the text, to test both paths.
  const std::string good = "<?xml version=\"1.0\"?><a t=\"\xF0\x9F\x98\x80\">\xC3\xA9<b/></a>";
  // The closing tag names b while a is open, which is a parse error.
  const std::string bad = "<?xml version=\"1.0\"?><a t=\"\xF0\x9F\x98\x80\"></b>";
  std::string reference;
  for (auto* enc : {&TEncoding::UTF8(), &TEncoding::Unicode(), &TEncoding::BigEndianUnicode()}) {
    for (bool mark : {false, true}) {
      // UTF-16 runs only with its mark, UTF-8 both without and with. That gives four runs in all.
      if (enc != &TEncoding::UTF8() && !mark) continue;
      TMz_XmlDocument doc;
      doc.loadFromBytes(Encode(good, *enc, mark));
      const std::string saved = doc.saveToString(false);
      // The first run, UTF-8 without a mark, sets the reference that every other run must match.
      if (reference.empty()) reference = saved;
      EXPECT_EQ(saved, reference) << enc->Name() << mark;
      TMz_XmlDocument broken;
      try {
        broken.loadFromBytes(Encode(bad, *enc, mark));
        ADD_FAILURE() << "nothing raised";
      } catch (const EMz_XmlParseError& e) {
        // Counting in UTF-16 units, the declaration is 21, `<a t="` is 6, the emoji is 2, `">` is
        // 2 and `</b` is 3. Together they make 34 in every encoding.
        EXPECT_EQ(e.Message(), "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 34]");
      }
    }
  }
  // The saved form keeps both non-ASCII characters as raw UTF-8 and writes the empty element as
  // "<b />".
  EXPECT_NE(reference.find("t=\"\xF0\x9F\x98\x80\">\xC3\xA9<b />"), std::string::npos) << reference;
}

}  // namespace
}  // namespace quorvel
