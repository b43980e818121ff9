// The text files keep the layout translators and reviewers rely on: UTF-8
// without BOM, one member per line, two spaces, the keys in catalogue order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "catalogue_texts.h"
#include "tovra_vpn/l10n/gen/app_localizations_index.h"

namespace tovra::test {
namespace {

class TextFile : public ::testing::TestWithParam<std::string> {};

TEST_P(TextFile, HasOneMemberPerLineInCatalogueOrder) {
  QFile file(QStringLiteral(TOVRA_L10N_TEXTS_DIR "/%1.json").arg(QString::fromStdString(GetParam())));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  const QByteArray raw = file.readAll();
  // Checked on the raw bytes, because decoding to a QString would drop the mark unnoticed.
  ASSERT_FALSE(raw.startsWith("\xEF\xBB\xBF"));
  QJsonParseError error{};
  ASSERT_TRUE(QJsonDocument::fromJson(raw, &error).isObject()) << error.errorString().toStdString();

  const QStringList lines = QString::fromUtf8(raw).split('\n');
  // Guards the index size - 2 below and keeps the opening and closing brace on separate lines.
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.first(), "{");
  EXPECT_EQ(lines.at(lines.size() - 2), "}");
  EXPECT_EQ(lines.last(), "");  // ends with a line break

  // The value is matched lazily so that a trailing comma lands in the third group and not in the
  // value.
  static const QRegularExpression member(QStringLiteral("^  \"(\\w+)\": (.+?)(,?)$"));
  QStringList keys;
  // Skips the opening brace and the last two entries. With two members there are 5 entries, so i
  // takes 1 and 2, and only i = 2 meets i + 3 == 5, the one member that must have no comma.
  for (qsizetype i = 1; i + 2 < lines.size(); ++i) {
    const auto match = member.match(lines[i]);
    ASSERT_TRUE(match.hasMatch()) << "line " << i + 1 << ": " << lines[i].toStdString();
    EXPECT_EQ(match.captured(3).isEmpty(), i + 3 == lines.size()) << "line " << i + 1;
    keys.append(match.captured(1));
  }
  QStringList expected;
  for (const char *key : l10n_index::kAllKeys) expected.append(QString::fromLatin1(key));
  // Compares order as well as content, so a missing, extra or moved key fails.
  EXPECT_EQ(keys, expected);
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, TextFile, ::testing::ValuesIn(languageCodeParams()),
                         [](const auto &info) { return info.param; });

}  // namespace
}  // namespace tovra::test
