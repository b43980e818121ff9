#pragma once

#include <QString>
#include <QStringView>

namespace tovra {

// A locale as language, script and country codes, compared exactly as
// written: no case folding and no matching beyond replacing deprecated
// language codes ("in" -> "id").
class AppLocale {
public:
  AppLocale() = default;
  explicit AppLocale(QString languageCode, QString scriptCode = {}, QString countryCode = {});

  // Reads "zh", "pt_BR", "zh_Hant", "zh_Hant_TW" ('-' works as separator too).
  // A four-letter subtag after the language is the script; further subtags
  // after the country are ignored.
  static AppLocale fromTag(QStringView tag);

  // The canonical language code: a deprecated code replaced by its current one.
  QString languageCode() const;
  const QString &scriptCode() const { return _script; }
  const QString &countryCode() const { return _country; }

  // Canonical language, script and country joined by underscores ("he_IL").
  QString toString() const;

  friend bool operator==(const AppLocale &, const AppLocale &) = default;

private:
  QString _language;
  QString _script;
  QString _country;
};

}  // namespace tovra
