#include "tovra_vpn/platform/windows/win_paths.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#ifdef __unix__
#include <sys/stat.h>
#endif

namespace tovra {
namespace {

class WinPathsTest : public ::testing::Test {};

TEST_F(WinPathsTest, TheBaseIsTheFolderOfTheRunningExecutable) {
    const QString expected = QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
    const WinPaths paths(WinPaths::thisProcess());
    EXPECT_EQ(paths.baseDir(), QDir::toNativeSeparators(expected).toStdString());
    EXPECT_EQ(paths.nativeLibrary(), paths.baseDir() + "/lib_win/virerovu.dll");
}

TEST_F(WinPathsTest, ResolveKeepsTheRelativeNameAsGiven) {
    const WinPaths paths({"/opt/Товра", {}, {}});
    EXPECT_EQ(paths.resolve("lib_win/xray.exe"), "/opt/Товра/lib_win/xray.exe");
    EXPECT_EQ(paths.singBoxExe(), "/opt/Товра/lib_win/sing-box.exe");
    EXPECT_EQ(paths.xrayExe(), "/opt/Товра/lib_win/xray.exe");
    EXPECT_EQ(paths.nativeLibrary(), "/opt/Товра/lib_win/virerovu.dll");
}

TEST_F(WinPathsTest, TheRuntimeFolderIsCreatedWithItsParentsAndRemembered) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString support = root.filePath(QStringLiteral("a/b/Tovra"));
    WinPaths paths({"/opt/app", support.toStdString(), {}});

    const std::string runtime = test::runTask(paths.dataDir());
    EXPECT_EQ(runtime, (support + QStringLiteral("/runtime")).toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(runtime)).isDir());

    // Later calls answer from memory and do not touch the disk.
    ASSERT_TRUE(QDir(QString::fromStdString(runtime)).removeRecursively());
    EXPECT_EQ(test::runTask(paths.dataDir()), runtime);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(runtime)));
    // Answering from memory hands out a copy: the remembered folder survives
    // any number of calls (every connect asks once).
    for (int call = 0; call < 3; ++call) EXPECT_EQ(test::runTask(paths.dataDir()), runtime) << call;
}

#ifdef __unix__
// The configurations in it carry user ids and a secret, and the cores make
// their own logs there with modes of their own: the folder keeps others out,
// also one an earlier version made open to them.
TEST_F(WinPathsTest, TheRuntimeFolderIsTheOwnersAlone) {
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0u;
    };
    for (const bool leftOpen : {false, true}) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString support = root.filePath(QStringLiteral("Tovra"));
        const QString runtime = support + QStringLiteral("/runtime");
        if (leftOpen) {
            ASSERT_TRUE(QDir().mkpath(runtime));
            ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                           QFileDevice::WriteOther | QFileDevice::ExeOther));
        }
        WinPaths paths({"/opt/app", support.toStdString(), {}});
        EXPECT_EQ(test::runTask(paths.dataDir()), runtime.toStdString());
        EXPECT_EQ(modeOf(runtime), 0700u) << (leftOpen ? "left open" : "new");
    }
}
#endif

// The folder the cores read from is checked before each use: something put
// in its place by somebody else is moved aside as it is (a link itself,
// never what it points to) and a folder of the client's own made instead,
// so nothing is written through it and the next connection still works.
TEST_F(WinPathsTest, WhatIsPutInTheRuntimeFoldersPlaceIsMovedAsideAndTheFolderMadeAfresh) {
    struct Row {
        const char* what;
        bool link;
    };
    for (const Row& row : {Row{"a link to another folder", true}, Row{"a file", false}}) {
        SCOPED_TRACE(row.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString support = root.filePath(QStringLiteral("Tovra"));
        const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        WinPaths paths({"/opt/app", support.toStdString(), {}});
        const std::string runtime = test::runTask(paths.dataDir());
        EXPECT_EQ(paths.runtimeFolderRefusal(runtime), std::nullopt);

        const QString folder = QString::fromStdString(runtime);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        if (row.link) {
            ASSERT_TRUE(QFile::link(elsewhere, folder));
        } else {
            QFile file(folder);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        EXPECT_EQ(paths.runtimeFolderRefusal(runtime), std::nullopt);
        const QFileInfo fresh(folder);
        EXPECT_TRUE(fresh.isDir() && !fresh.isSymLink());
        EXPECT_FALSE(fresh.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::WriteOther | QFile::ExeOther));

        const QStringList aside =
            QDir(support).entryList({QStringLiteral("runtime.refused-*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        const QFileInfo moved(QDir(support).filePath(aside[0]));
        if (row.link) {
            EXPECT_EQ(moved.symLinkTarget(), elsewhere);
            EXPECT_TRUE(QDir(elsewhere).isEmpty());
        } else {
            QFile file(moved.filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "kept");
        }
        // A fresh start takes the new folder as it is.
        WinPaths again({"/opt/app", support.toStdString(), {}});
        EXPECT_EQ(test::runTask(again.dataDir()), runtime);
    }
}

TEST_F(WinPathsTest, ARuntimeFolderThatCannotBeCreatedThrowsAndIsNotRemembered) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString blocker = root.filePath(QStringLiteral("file"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    WinPaths paths({"/opt/app", blocker.toStdString(), {}});
    EXPECT_THROW(test::runTask(paths.dataDir()), std::runtime_error);

    // Once the obstacle is gone the next call succeeds.
    ASSERT_TRUE(QFile::remove(blocker));
    EXPECT_EQ(test::runTask(paths.dataDir()), (blocker + QStringLiteral("/runtime")).toStdString());
}

TEST_F(WinPathsTest, WithoutAnApplicationSupportFolderThereIsNoRuntimeFolder) {
    WinPaths paths({"/opt/app", {}, {}});
    EXPECT_THROW(test::runTask(paths.dataDir()), std::runtime_error);
}

TEST_F(WinPathsTest, PowerShellIsTheStandInUnlessAPathIsSet) {
    EXPECT_EQ(WinPaths({"/opt/app", {}, {}}).powerShell(), "/opt/app/lib_win/PowerShell.exe");
    EXPECT_EQ(WinPaths({"/opt/app", {}, "/tmp/scripted-powershell"}).powerShell(), "/tmp/scripted-powershell");
    EXPECT_EQ(WinPaths({"/opt/app", {}, std::nullopt}).powerShell(), "/opt/app/lib_win/PowerShell.exe");
}

}  // namespace
}  // namespace tovra
