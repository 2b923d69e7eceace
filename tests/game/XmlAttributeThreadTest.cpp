// A loaded tree keeps its elements' attributes as text until someone asks for the objects; two
// threads reading the same tree for the first time at once must both see every attribute once,
// as the same objects, while lookups by name on the other thread keep answering.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/game/XmlDocument.h"

namespace quorvel {
namespace {

constexpr int ElementCount = 400;
constexpr int AttributeCount = 6;

std::string ManyAttributes() {
  std::string text = "<r>";
  for (int e = 0; e < ElementCount; ++e) {
    text.append("<e");
    for (int a = 0; a < AttributeCount; ++a)
      text.append(" a").append(std::to_string(a)).append("=\"").append(std::to_string(e * 10 + a)).append("\"");
    text.append("/>");
  }
  return text.append("</r>");
}

// What one reader saw: per element the attribute objects and, read by name, the texts.
struct TSeen {
  std::vector<const TMz_XmlAttribute*> Objects;
  std::string Texts;
};

// Alternates the two ways in per element, so one thread looks names up while the other makes
// objects of the same element.
TSeen Read(const std::vector<TMz_XmlElement*>& AElements, bool AObjectsFirst, std::atomic<int>& AReady) {
  TSeen seen;
  ++AReady;
  while (AReady.load() < 2) {
  }
  for (size_t i = 0; i < AElements.size(); ++i) {
    TMz_XmlElement* e = AElements[i];
    const auto byName = [&] {
      for (int a = 0; a < AttributeCount; ++a) {
        std::string key = "a";
        seen.Texts.append(e->attribute_raw(key.append(std::to_string(a)))).append(",");
      }
    };
    const auto asObjects = [&] {
      const TMz_XmlAttributes* attributes = e->attributes();
      if (!attributes) return;
      for (const auto& pair : *attributes) {
        seen.Objects.push_back(pair.Value);
        seen.Texts.append(pair.Value->name()).append("=").append(pair.Value->getRawValue()).append(";");
      }
    };
    if ((i % 2 == 0) == AObjectsFirst) {
      asObjects();
      byName();
    } else {
      byName();
      asObjects();
    }
  }
  return seen;
}

TEST(XmlAttributeThreads, FirstReadsFromTwoThreadsMakeOneSetOfObjects) {
  const std::string text = ManyAttributes();
  for (int round = 0; round < 10; ++round) {
    TMz_XmlDocument doc;
    doc.loadFromString(text);
    auto* r = TMz_XmlNode::AsElement(doc.root())->find("r");
    ASSERT_NE(r, nullptr);
    const std::string saved = doc.saveToString(false);
    std::vector<TMz_XmlElement*> elements(r->nodes()->begin(), r->nodes()->end());
    ASSERT_EQ(elements.size(), size_t(ElementCount));

    std::atomic<int> ready{0};
    TSeen first, second;
    std::thread other([&] { second = Read(elements, false, ready); });
    first = Read(elements, true, ready);
    other.join();

    EXPECT_EQ(first.Objects, second.Objects) << "round " << round;
    ASSERT_EQ(first.Objects.size(), size_t(ElementCount * AttributeCount)) << "round " << round;
    std::string expected, expectedOther;
    for (int e = 0; e < ElementCount; ++e) {
      std::string names, objects;
      for (int a = 0; a < AttributeCount; ++a) {
        const std::string value = std::to_string(e * 10 + a);
        names.append(value).append(",");
        objects.append("a").append(std::to_string(a)).append("=").append(value).append(";");
      }
      expected.append(e % 2 == 0 ? objects + names : names + objects);
      expectedOther.append(e % 2 == 0 ? names + objects : objects + names);
    }
    EXPECT_TRUE(first.Texts == expected) << "round " << round;
    EXPECT_TRUE(second.Texts == expectedOther) << "round " << round;
    for (size_t i = 0; i < elements.size(); ++i) {
      ASSERT_EQ(elements[i]->attributes()->Count(), AttributeCount);
      for (const auto& pair : *elements[i]->attributes()) EXPECT_EQ(pair.Value->parent(), elements[i]);
    }
    EXPECT_TRUE(doc.saveToString(false) == saved) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvel
