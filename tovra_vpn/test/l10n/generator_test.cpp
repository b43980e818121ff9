// The generator run as the build runs it, on small text folders.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "catalogue_texts.h"

namespace tovra {
namespace {

// The smallest catalogue with a fixed text, a method and the emailHint setting. In the raw string,
// \" and \n are JSON escapes, so the generator reads a real quote and a real line break.
const char *kEnglish = R"({
  "hello": {"kind": "fixed", "text": "Hello \"world\"\nbye"},
  "count": {"kind": "method", "params": ["int"], "text": "{1} apps"},
  "emailHint": {"kind": "fixed", "text": "name@example.com"}
})";

// exitCode is the generator's own code after a normal exit, -1 if it did not start or finish in
// time, and -2 if it crashed. Tests that expect 1 therefore do not mistake a crash for a reported
// error.
struct GeneratorRun {
  int exitCode = -1;
  QString errors;
};

// Gives each test a temporary folder with texts/ as input and out/ as output. A test writes its
// text files, optionally replaces the language list, runs the generator and then reads the output
// back with generated().
class Generator : public ::testing::Test {
protected:
  // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body. One inside write()
  // ends only write() itself, but it still marks the test as failed.
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    QDir(_dir.path()).mkdir("texts");
    write("en.json", kEnglish);
  }

  // Replaces an existing file of the same name, including the en.json from SetUp. The file is
  // closed on return, so its content is on disk before the generator starts.
  void write(const QString &name, const QByteArray &content) {
    QFile file(_dir.filePath("texts/" + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // The catalogue, as the build makes it.
  GeneratorRun run() {
    return runWith({"--texts", _dir.filePath("texts"), "--template", QStringLiteral(TOVRA_L10N_TEMPLATE), "--out",
                    _dir.filePath("out"), "--email-hint", "hint@example.org"});
  }

  // AppLanguage's files, as the build makes them.
  GeneratorRun runAppLanguage() { return runWith({"--app-language-out", _dir.filePath("out")}); }

  // --languages goes into both kinds of run, so a replaced list applies to the catalogue and to
  // AppLanguage alike. Only standard error is kept, since the tests look for warnings and errors
  // there.
  GeneratorRun runWith(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral(TOVRA_PYTHON),
                  QStringList{QStringLiteral(TOVRA_L10N_GENERATOR), "--languages", _languages} + arguments);
    GeneratorRun result;
    // Also false when the process could not be started, which leaves exitCode at -1 and errors
    // empty.
    if (!process.waitForFinished(60000)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  // A file that does not exist reads as an empty string, so a contains() check expecting a text
  // fails instead of crashing.
  QString generated(const QString &name) {
    QFile file(_dir.filePath("out/" + name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // Switches every later run of this test to the given list; calling it again replaces the
  // previous one.
  void writeLanguages(const QByteArray &content) {
    _languages = _dir.filePath("languages.json");
    QFile file(_languages);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }

  // Deletes the folder and everything generated in it when the test ends.
  QTemporaryDir _dir;
  // Until writeLanguages() is called, runs use the project's real list, so languages without a
  // text file in the folder are generated from English.
  QString _languages = QStringLiteral(TOVRA_L10N_LANGUAGES);
};

// Listed with en before de, the reverse of sorted order, so the tests can tell list order from
// lookup order. The rows also differ in direction and flagFillsCircle, which makes a swapped field
// visible.
const char *kTwoLanguages = R"([
  {"code": "en", "nativeName": "English", "flag": "UnitedKingdom", "textDirection": "ltr", "flagFillsCircle": false},
  {"code": "de", "nativeName": "Deutsch \u00dc", "flag": "Germany", "textDirection": "rtl", "flagFillsCircle": true}
])";

// An empty text counts as missing, just like an absent key: "count" is "" in ru.json, so it
// appears among the fallbacks and the Russian class answers with the English text.
TEST_F(Generator, MissingFilesAndKeysFallBackToEnglishWithAWarning) {
  write("ru.json", R"({"hello": "Привет", "count": ""})");
  const GeneratorRun result = run();
  ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
  EXPECT_TRUE(result.errors.contains("warning: l10n: de.json is missing"))
      << result.errors.toStdString();
  EXPECT_TRUE(result.errors.contains("ru.json lacks 2 text(s)")) << result.errors.toStdString();

  const QString index = generated("app_localizations_index.h");
  EXPECT_TRUE(index.contains(R"({"ru", "count"},)"));
  EXPECT_FALSE(index.contains(R"({"ru", "hello"},)"));
  // No de.json is written, so even "hello", which Russian provides, falls back for German.
  EXPECT_TRUE(index.contains(R"({"de", "hello"},)"));
  EXPECT_FALSE(index.contains(R"("emailHint"},)"));  // a build setting, never a fallback
  // Russian keeps its own text, written as escapes the compiler reads in any encoding.
  EXPECT_TRUE(generated("app_localizations_ru.cpp")
                  .contains(R"(QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442"))"));
  // The template "{1} apps" is split at its placeholder: the number comes first and the rest
  // follows as a literal.
  EXPECT_TRUE(generated("app_localizations_ru.cpp")
                  .contains(R"(QString::number(arg1) + QStringLiteral(" apps"))"));
  EXPECT_TRUE(generated("app_localizations_en.cpp")
                  .contains(R"(QStringLiteral("Hello \"world\"\nbye"))"));
  EXPECT_TRUE(generated("app_localizations_de.cpp").contains(R"(QStringLiteral("hint@example.org"))"));
}

TEST_F(Generator, RewritesOnlyOutputsWhoseContentChanged) {
  write("ru.json", R"({"hello": "Привет", "count": "{1} приложений"})");
  ASSERT_EQ(run().exitCode, 0);
  // Date every output back, so a rewrite shows in its time stamp without
  // waiting for the clock.
  const QDateTime old(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  // Listed after the first run, so every later comparison covers exactly the files that run
  // produced.
  const QStringList outputs = QDir(_dir.filePath("out")).entryList(QDir::Files);
  // The catalogue's declaration, its index and lookup table, and a header
  // and source per language.
  ASSERT_EQ(outputs.size(), 3 + 2 * test::languageCodes().size());
  for (const QString &name : outputs) {
    QFile file(_dir.filePath("out/" + name));
    // setFileTime() needs an open file. ReadWrite keeps the content, whereas WriteOnly alone would
    // truncate it and force a rewrite.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime)) << name.toStdString();
  }
  // Names each output whose time stamp is no longer the 2001 date. QDateTime compares moments, so
  // the local time of lastModified() and the UTC date above compare correctly.
  auto rewritten = [&] {
    QStringList names;
    for (const QString &name : outputs) {
      if (QFileInfo(_dir.filePath("out/" + name)).lastModified() != old) names << name;
    }
    return names;
  };

  ASSERT_EQ(run().exitCode, 0);
  EXPECT_EQ(rewritten(), QStringList()) << "the same texts again";

  write("ru.json", R"({"hello": "Здравствуйте", "count": "{1} приложений"})");
  ASSERT_EQ(run().exitCode, 0);
  // Only the wording of one Russian text changed, so the Russian header, the shared files and the
  // other languages must keep their old date.
  EXPECT_EQ(rewritten(), QStringList{"app_localizations_ru.cpp"});
  // The escapes are the first two letters, "Зд", of the new text, which shows that the rewritten
  // file holds it.
  EXPECT_TRUE(generated("app_localizations_ru.cpp").contains(R"(\u0417\u0434)"));
}

TEST_F(Generator, BrokenTextFilesStopTheBuild) {
  struct Case {
    const char *file;
    QByteArray content;
    const char *message;
  };
  // Each row breaks one rule in one file and names a fragment of the error expected. "{2} Apps"
  // fails because the English text uses {1}. In the raw string "tab\there", \t is a valid JSON
  // escape, so the file parses and it is the decoded tab that is rejected.
  const Case cases[] = {
      {"de.json", R"({"hello": "Hallo",)", "not valid UTF-8 JSON"},
      {"de.json", R"({"hello": "Hallo", "bye": "Tschüss"})", "unknown keys ['bye']"},
      {"de.json", R"({"count": "{2} Apps"})", "placeholders [2] differ"},
      {"de.json", R"({"count": "Apps"})", "placeholders [] differ"},
      {"de.json", R"({"hello": 5})", "must be a JSON string"},
      {"de.json", R"({"hello": "a", "hello": "b"})", "appears twice"},
      {"de.json", R"({"hello": "tab\there"})", "control characters"},
      {"de.json", "\xEF\xBB\xBF{}", "byte order mark"},
      {"de.json", "[]", "must hold one JSON object"},
      {"xx.json", "{}", "not one of the language codes"},
      {"en.json", R"({"a": {"kind": "plural", "text": "x"}})", "kind must be fixed or method"},
      {"en.json", R"({"a": {"kind": "method", "params": ["int"], "text": "x"}})",
       "do not match 1 parameter"},
      {"en.json", R"({"a": {"kind": "method", "params": ["float"], "text": "{1}"}})",
       "each String or int"},
      {"en.json", R"({"a": {"kind": "fixed", "text": "{1}"}})", "do not match 0 parameter"},
      {"en.json", R"({"delete": {"kind": "fixed", "text": "x"}})", "not usable as an accessor"},
      {"en.json", R"({"a": {"kind": "fixed", "text": ""}})", "English text is empty"},
  };
  for (const Case &c : cases) {
    // The folder is rebuilt for each case, or a broken file from an earlier row would also fail
    // the later ones. en.json is written first so that rows naming it replace the good version.
    QDir(_dir.filePath("texts")).removeRecursively();
    QDir(_dir.path()).mkdir("texts");
    write("en.json", kEnglish);
    write(c.file, c.content);
    const GeneratorRun result = run();
    EXPECT_EQ(result.exitCode, 1) << c.content.toStdString();
    EXPECT_TRUE(result.errors.contains(QString::fromUtf8(c.message)))
        << c.content.toStdString() << " -> " << result.errors.toStdString();
  }
}

TEST_F(Generator, TheLanguageListMakesTheLookupTableAndAppLanguage) {
  writeLanguages(kTwoLanguages);
  write("de.json", R"({"hello": "Hallo", "count": "{1} Apps"})");
  ASSERT_EQ(run().exitCode, 0);
  // Sorted by code, de comes before en here, although the list has them the other way round.
  const QString table = generated("app_localizations_table.h");
  // In lookup order, whatever the list's order.
  EXPECT_LT(table.indexOf("{u\"de\", &make<AppLocalizationsDe>}"), table.indexOf("{u\"en\", &make<AppLocalizationsEn>}"));
  EXPECT_TRUE(table.contains("std::array<Language, 2>"));

  ASSERT_EQ(runAppLanguage().exitCode, 0);
  // In the list's order, and a native name in UTF-8 whatever the compiler's charset.
  EXPECT_TRUE(generated("app_language_values.h").contains("enum Value { en, de };"));
  EXPECT_TRUE(generated("app_language_values.h").contains("kCount = 2;"));
  // Ü is U+00DC, whose UTF-8 bytes C3 9C are written as the octal escapes \303\234.
  EXPECT_TRUE(generated("app_language_rows.h")
                  .contains(R"({"de", "Deutsch \303\234", "Germany", TextDirection::rightToLeft, true},)"));
}

TEST_F(Generator, BrokenLanguageListsStopTheBuild) {
  // A valid English row, so that each list built from it is wrong only in what is appended. The
  // last case omits it, because a missing English is the error being tested.
  const char *en = R"({"code": "en", "nativeName": "English", "flag": "UK", "textDirection": "ltr", "flagFillsCircle": false})";
  // The appended part brings its own leading comma, so an empty one would still give a valid list.
  auto list = [en](const char *more) { return QByteArray("[") + en + more + "]"; };
  struct Case {
    QByteArray content;
    const char *message;
  };
  // The codes are checked as C++ names too: "do" is a keyword and cannot be an enum value. For
  // flagFillsCircle, the number 1 is refused because only a JSON true or false is accepted.
  const Case cases[] = {
      {"{}", "must hold one JSON list"},
      {"[]", "a non-empty list of languages"},
      {list(R"(, {"code": "de"})"), "expected exactly the fields"},
      {list(R"(, {"code": "en", "nativeName": "E", "flag": "UK", "textDirection": "ltr", "flagFillsCircle": false})"),
       "en is listed twice"},
      {list(R"(, {"code": "do", "nativeName": "D", "flag": "D", "textDirection": "ltr", "flagFillsCircle": false})"),
       "cannot name a C++ value"},
      {list(R"(, {"code": "DE", "nativeName": "D", "flag": "D", "textDirection": "ltr", "flagFillsCircle": false})"),
       "not a lower-case language code"},
      {list(R"(, {"code": "de", "nativeName": "D", "flag": "D", "textDirection": "up", "flagFillsCircle": false})"),
       "textDirection must be one of"},
      {list(R"(, {"code": "de", "nativeName": "", "flag": "D", "textDirection": "ltr", "flagFillsCircle": false})"),
       "nativeName must be a non-empty string"},
      {list(R"(, {"code": "de", "nativeName": "D", "flag": "D", "textDirection": "ltr", "flagFillsCircle": 1})"),
       "flagFillsCircle must be true or false"},
      {R"([{"code": "de", "nativeName": "D", "flag": "D", "textDirection": "ltr", "flagFillsCircle": false}])",
       "English (en), the fallback, is not listed"},
  };
  for (const Case &c : cases) {
    writeLanguages(c.content);
    // Both kinds of run read the list, so each must refuse it with the same message. The text
    // folder stays as SetUp left it, which leaves the list as the only thing wrong.
    for (const GeneratorRun &result : {run(), runAppLanguage()}) {
      EXPECT_EQ(result.exitCode, 1) << c.content.toStdString();
      EXPECT_TRUE(result.errors.contains(QString::fromUtf8(c.message)))
          << c.content.toStdString() << " -> " << result.errors.toStdString();
    }
  }
}

}  // namespace
}  // namespace tovra
