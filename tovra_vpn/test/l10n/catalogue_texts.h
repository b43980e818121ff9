#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// Helpers shared by the catalogue tests: every text of a language read through
// the generated classes, and the reference data checked into data/.
namespace tovra::test {

// The codes of tovra_vpn/l10n/languages.json, in lookup order (sorted).
const QStringList &languageCodes();
// The same as test parameters (readable test names).
const std::vector<std::string> &languageCodeParams();

// key -> text for every key of the language. Texts with arguments are given
// as their template: the arguments are fed in so that "{1}" and "{2}" come
// back where they are inserted.
QMap<QString, QString> catalogueTexts(const QString &code);

// data/reference_texts.json.
const QJsonObject &referenceData();

// The member `name` of the reference data as a list of strings.
QStringList referenceList(const QJsonObject &object, const QString &name);

}  // namespace tovra::test
