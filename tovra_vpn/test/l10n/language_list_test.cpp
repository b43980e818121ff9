// Every place that names the interface languages agrees with the one list:
// AppLanguage, the catalogue's lookup, the text files and the flags.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"

namespace tovra {
namespace {

QJsonArray languageList() {
  QFile file(QStringLiteral(TOVRA_L10N_LANGUAGES));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).array();
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TEST(LanguageList, EveryPlaceAgreesWithIt) {
  const QJsonArray list = languageList();
  ASSERT_FALSE(list.isEmpty()) << TOVRA_L10N_LANGUAGES;
  QStringList listed;
  for (const QJsonValue &row : list) listed.append(row.toObject().value("code").toString());

  // AppLanguage: the same languages, in the list's order, with its rows.
  ASSERT_EQ(AppLanguage::values().size(), static_cast<std::size_t>(list.size()));
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QJsonObject row = list[i].toObject();
    const AppLanguage language = AppLanguage::values()[static_cast<std::size_t>(i)];
    SCOPED_TRACE(listed[i].toStdString());
    EXPECT_EQ(qs(language.code()), listed[i]);
    EXPECT_EQ(qs(language.nativeName()), row.value("nativeName").toString());
    EXPECT_EQ(qs(language.flag()), row.value("flag").toString());
    EXPECT_EQ(language.textDirection() == TextDirection::rightToLeft, row.value("textDirection").toString() == "rtl");
    EXPECT_EQ(language.flagFillsCircle(), row.value("flagFillsCircle").toBool());
    // A user who picks it gets its own catalogue.
    EXPECT_EQ(lookupAppLocalizations(AppLocale(listed[i]))->localeName(), listed[i]);
    // Its flag is among the imported pictures.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(TOVRA_FLAGS_DIR "/") + row.value("flag").toString() + ".svg"));
  }

  QStringList sorted = listed;
  sorted.sort();
  QStringList supported;
  for (const AppLocale &locale : AppLocalizations::supportedLocales()) supported.append(locale.languageCode());
  EXPECT_EQ(supported, sorted);

  QStringList texts;
  for (const QFileInfo &file : QDir(QStringLiteral(TOVRA_L10N_TEXTS_DIR)).entryInfoList({"*.json"}, QDir::Files))
    texts.append(file.completeBaseName());
  texts.sort();
  EXPECT_EQ(texts, sorted) << "each listed language has texts/<code>.json, and no other file is there";
}

}  // namespace
}  // namespace tovra
