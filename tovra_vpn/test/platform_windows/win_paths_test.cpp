#include "platform/windows/win_paths.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovra {
namespace {

class WinPathsTest : public ::testing::Test {
protected:
    void TearDown() override {
        WinPaths::setBaseDirForTesting(std::nullopt);
        WinPaths::setAppSupportDirForTesting(std::nullopt);
        WinPaths::setPowerShellPath(std::nullopt);
    }
};

TEST_F(WinPathsTest, TheBaseIsTheFolderOfTheRunningExecutable) {
    const QString expected = QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
    EXPECT_EQ(WinPaths::baseDir(), QDir::toNativeSeparators(expected).toStdString());
    EXPECT_EQ(WinPaths::nativeLibrary(), WinPaths::baseDir() + "/lib_win/virerovu.dll");
}

TEST_F(WinPathsTest, ResolveKeepsTheRelativeNameAsGiven) {
    WinPaths::setBaseDirForTesting("/opt/Товра");
    EXPECT_EQ(WinPaths::resolve("lib_win/xray.exe"), "/opt/Товра/lib_win/xray.exe");
    EXPECT_EQ(WinPaths::singBoxExe(), "/opt/Товра/lib_win/sing-box.exe");
    EXPECT_EQ(WinPaths::xrayExe(), "/opt/Товра/lib_win/xray.exe");
    EXPECT_EQ(WinPaths::nativeLibrary(), "/opt/Товра/lib_win/virerovu.dll");
}

TEST_F(WinPathsTest, TheRuntimeFolderIsCreatedWithItsParentsAndRemembered) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString support = root.filePath(QStringLiteral("a/b/Tovra"));
    WinPaths::setAppSupportDirForTesting(support.toStdString());

    const std::string runtime = test::runTask(WinPaths::dataDir());
    EXPECT_EQ(runtime, (support + QStringLiteral("/runtime")).toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(runtime)).isDir());

    // Later calls answer from memory and do not touch the disk.
    ASSERT_TRUE(QDir(QString::fromStdString(runtime)).removeRecursively());
    EXPECT_EQ(test::runTask(WinPaths::dataDir()), runtime);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(runtime)));
    // Answering from memory hands out a copy: the remembered folder survives
    // any number of calls (every connect asks once).
    for (int call = 0; call < 3; ++call) EXPECT_EQ(test::runTask(WinPaths::dataDir()), runtime) << call;
}

TEST_F(WinPathsTest, ARuntimeFolderThatCannotBeCreatedThrowsAndIsNotRemembered) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString blocker = root.filePath(QStringLiteral("file"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    WinPaths::setAppSupportDirForTesting(blocker.toStdString());
    EXPECT_THROW(test::runTask(WinPaths::dataDir()), std::runtime_error);

    // Once the obstacle is gone the next call succeeds.
    ASSERT_TRUE(QFile::remove(blocker));
    EXPECT_EQ(test::runTask(WinPaths::dataDir()), (blocker + QStringLiteral("/runtime")).toStdString());
}

TEST_F(WinPathsTest, PowerShellIsTheStandInUnlessAPathIsSet) {
    WinPaths::setBaseDirForTesting("/opt/app");
    EXPECT_EQ(WinPaths::powerShell(), "/opt/app/lib_win/PowerShell.exe");
    WinPaths::setPowerShellPath("/tmp/scripted-powershell");
    EXPECT_EQ(WinPaths::powerShell(), "/tmp/scripted-powershell");
    WinPaths::setPowerShellPath(std::nullopt);
    EXPECT_EQ(WinPaths::powerShell(), "/opt/app/lib_win/PowerShell.exe");
}

}  // namespace
}  // namespace tovra
