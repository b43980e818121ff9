/*
 * Reads the language list, the generated catalogues and the reference data for the catalogue
 * tests. The language list and reference data are loaded on first use and kept for the whole run,
 * whereas a language's texts are collected anew on each call. Unreadable input files throw, so a
 * test cannot go on with empty data.
 */
#include "catalogue_texts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <stdexcept>

#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/gen/app_localizations_index.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"

namespace tovra::test {

namespace {

// Numbers that no template contains, so they can be turned back into markers.
constexpr qint64 kIntMarker1 = 918273645;
constexpr qint64 kIntMarker2 = 546372819;

}  // namespace

const QStringList &languageCodes() {
  // If the lambda throws, the static stays uninitialised and the next call tries again.
  static const QStringList codes = [] {
    QStringList list;
    QFile file(QStringLiteral(TOVRA_L10N_LANGUAGES));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " TOVRA_L10N_LANGUAGES);
    for (const QJsonValue &row : QJsonDocument::fromJson(file.readAll()).array())
      list.append(row.toObject().value("code").toString());
    list.sort();
    return list;
  }();
  return codes;
}

const std::vector<std::string> &languageCodeParams() {
  static const std::vector<std::string> params = [] {
    std::vector<std::string> out;
    for (const QString &code : languageCodes()) out.push_back(code.toStdString());
    return out;
  }();
  return params;
}

QMap<QString, QString> catalogueTexts(const QString &code) {
  const auto catalogue = lookupAppLocalizations(AppLocale(code));
  QMap<QString, QString> texts;
  for (const auto &entry : l10n_index::kFixedKeys) {
    texts.insert(QString::fromLatin1(entry.key), ((*catalogue).*entry.text)());
  }
  for (const auto &entry : l10n_index::kMethodKeys) {
    // Text arguments can be passed as markers directly, but integers need numbers that are swapped
    // back afterwards: "{1} apps" is answered as "918273645 apps" and turned into "{1} apps"
    // again.
    QString text = entry.call(*catalogue, "{1}", "{2}", kIntMarker1, kIntMarker2);
    text.replace(QString::number(kIntMarker1), QStringLiteral("{1}"));
    text.replace(QString::number(kIntMarker2), QStringLiteral("{2}"));
    texts.insert(QString::fromLatin1(entry.key), text);
  }
  return texts;
}

const QJsonObject &referenceData() {
  static const QJsonObject data = [] {
    QFile file(QStringLiteral(TOVRA_L10N_TESTDATA_DIR "/reference_texts.json"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("reference_texts.json missing");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      throw std::runtime_error("reference_texts.json is not a JSON object");
    }
    return doc.object();
  }();
  return data;
}

// A missing name or a value that is not an array gives an empty list; an element that is not a
// string becomes an empty string.
QStringList referenceList(const QJsonObject &object, const QString &name) {
  QStringList out;
  for (const auto &value : object.value(name).toArray()) out.append(value.toString());
  return out;
}

}  // namespace tovra::test
