// The folders only Administrators and SYSTEM may write, and the access check
// of the channel for links, read back under wine.
#include "admin_folder.h"
#include "single_instance.h"

#include "win32_test_support.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra::win32 {
namespace {

using test::wide;
using test::currentSid;

// A new folder under the temporary folder, removed with what it holds.
class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // The process id keeps parallel runs apart, the tick count the tests of one run that
        // follow each other.
        path = std::string(base) + "tovra-admin-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount64());
        CreateDirectoryA(path.c_str(), nullptr);
    }
    ~TempFolder() {
        // The shell takes a list of names that ends with an empty one. The added null ends the
        // single name, and the terminator of c_str() ends the list; without it the shell would
        // read on past the string.
        const std::wstring from = wide(path) + L'\0';
        SHFILEOPSTRUCTW remove{};
        remove.wFunc = FO_DELETE;
        remove.pFrom = from.c_str();
        // No dialog may come up: an unattended run would wait for an answer forever.
        remove.fFlags = FOF_NO_UI;
        SHFileOperationW(&remove);
    }
    // The destructor deletes the folder, so a copy going out of scope would remove it under the
    // test still using it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

// The owner and access list of a file or folder, as SDDL.
std::string securityOf(const std::string& path) {
    // One allocation holds the owner and the list together and is released with LocalFree. A
    // failure comes back as the word "unreadable", since the text only explains a failed
    // expectation.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return "unreadable";
    char* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
    // Copied before the system's buffer is freed; a failed conversion leaves null and gives an
    // empty text.
    std::string sddl = text ? text : "";
    LocalFree(text);
    LocalFree(descriptor);
    return sddl;
}

// The rule on security descriptors as Windows reads them back from a folder.
TEST(AdminFolder, OnlyAFolderOfAdministratorsAndSystemAloneIsAccepted) {
    // The rows name the account that runs the test, so they hold for whoever runs it.
    const std::wstring user = wide(currentSid());
    // Without a refusal the descriptor must be accepted; otherwise the message must match word for
    // word.
    struct Row {
        const char* name;
        std::wstring sddl;
        std::optional<std::string> refusal;
    };
    const std::string x = "C:\\ProgramData\\Tovra VPN";
    // In the SDDL, O: is the owner and D: the access list, P marking it as protected from
    // inheritance. BA is Administrators, SY SYSTEM, CO the creator owner. WD means everybody in
    // the last field of an entry, but the right to change the access list in the rights field:
    // (A;;WD;;;WD) has both. The first three rows show that a reader or a denial does no harm;
    // each later row breaks one rule, so its message shows which check answered.
    const Row rows[] = {
        {"as made", L"O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", std::nullopt},
        {"owned by SYSTEM, a reader besides", L"O:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FR;;;" + user + L")",
         std::nullopt},
        {"a denial besides", L"O:BAD:P(D;;FA;;;WD)(A;OICI;FA;;;BA)", std::nullopt},
        {"inherited", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", x + " takes entries from its parent's access list"},
        {"the user may write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;" + user + L")",
         "the access list of " + x + " lets others than Administrators and SYSTEM write"},
        {"everybody may add files", L"O:BAD:P(A;;FA;;;BA)(A;;0x2;;;WD)",
         "the access list of " + x + " lets others than Administrators and SYSTEM write"},
        {"everybody may change the list", L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;WD)",
         "the access list of " + x + " lets others than Administrators and SYSTEM write"},
        {"creator owner passed on", L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;CO)",
         "the access list of " + x + " lets others than Administrators and SYSTEM write"},
        {"owned by the user", L"O:" + user + L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
         x + " is not owned by Administrators or SYSTEM"},
    };
    for (const Row& row : rows) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // Stops the test on a row that does not parse, as the null descriptor left over would be
        // refused for another reason than the row is about.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr))
            << row.name;
        EXPECT_EQ(folderSecurityRefusal(x, descriptor), row.refusal) << row.name;
        LocalFree(descriptor);
    }
    // No descriptor at all has to be refused as well, with a message of its own.
    EXPECT_EQ(folderSecurityRefusal(x, nullptr), "the access list of " + x + " cannot be read");

    // A null access list lets everybody in.
    SECURITY_DESCRIPTOR open{};
    // Built by hand as an absolute descriptor, which points to its owner and list instead of
    // containing them.
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    PSID administrators = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &administrators));
    // The owner is a permitted one, and the protected flag is set below, so the missing list is
    // the only reason left to refuse.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, administrators, FALSE));
    // TRUE with a null pointer says that a list is present and null, which grants everything to
    // everybody; an empty list would grant nothing.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorControl(&open, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    EXPECT_EQ(folderSecurityRefusal(x, &open), x + " has no access list: everybody may write it");
    // Freed only after the check, because the descriptor still points to this SID.
    FreeSid(administrators);
}

// wine keeps no access lists of files: it makes every folder the user's and
// reads back entries from its mode bits. So the folders are made here, and
// the check refuses each of them as Windows would refuse a folder of the user.
TEST(AdminFolder, FoldersAreMadeAndWhatWineReadsBackIsRefused) {
    TempFolder root;
    // The last three parts are the folder's own: "Tovra VPN", the SID and "runtime". Only the
    // temporary root above them exists beforehand.
    const std::string folder = root.path + "\\Tovra VPN\\S-1-5-21-1-2-3-1001\\runtime";
    const auto refusal = prepareOwnFolder({folder, 3});
    ASSERT_TRUE(refusal);
    // The refusal names the outermost own part, not the whole path: the parts are judged from the
    // top down, and the first one refused ends the work.
    EXPECT_EQ(*refusal, root.path + "\\Tovra VPN is not owned by Administrators or SYSTEM") << securityOf(root.path + "\\Tovra VPN");
    // The refused part itself stays on disk; a refusal does not undo its creation.
    EXPECT_NE(GetFileAttributesW(wide(root.path + "\\Tovra VPN").c_str()), INVALID_FILE_ATTRIBUTES);
    // Nothing is made inside a refused part.
    EXPECT_EQ(GetFileAttributesW(wide(root.path + "\\Tovra VPN\\S-1-5-21-1-2-3-1001").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST(AdminFolder, AFileInPlaceOfAFolderAndBadPathsAreRefused) {
    TempFolder root;
    // Opened without sharing, so the handle must be closed before the call below can move the
    // file.
    HANDLE file = CreateFileW(wide(root.path + "\\update").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // Moved aside as it is, and a folder made in its place, which wine then
    // reads back as the user's.
    std::vector<MovedAside> moved;
    auto refusal = prepareOwnFolder({root.path + "\\update", 1}, &moved);
    // Must hold before moved[0] is read below.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].from, root.path + "\\update");
    // rfind with position 0 tests for a prefix. What follows "refused-" is left open, as only the
    // call knows it.
    EXPECT_EQ(moved[0].to.rfind(root.path + "\\update.refused-", 0), 0u) << moved[0].to;
    EXPECT_EQ(moved[0].reason, root.path + "\\update is not a folder");
    const DWORD asideAttributes = GetFileAttributesW(wide(moved[0].to).c_str());
    EXPECT_NE(asideAttributes, INVALID_FILE_ATTRIBUTES);
    // What was moved is still the file, not a folder made under the new name.
    EXPECT_FALSE(asideAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const DWORD freshAttributes = GetFileAttributesW(wide(root.path + "\\update").c_str());
    EXPECT_TRUE(freshAttributes != INVALID_FILE_ATTRIBUTES && (freshAttributes & FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(refusal);
    // The final message joins both events: why the new folder is refused, and where the old object
    // went, so a user can find it again.
    EXPECT_EQ(*refusal, root.path + "\\update is not owned by Administrators or SYSTEM (the one there before was "
                                    "moved aside to " +
                            moved[0].to + ")");

    // These three are turned down on the shape of the path alone, each with its own message.
    EXPECT_EQ(prepareOwnFolder({"relative\\a\\b", 1}), std::optional<std::string>("the folder is not an absolute path"));
    // One part below the drive cannot supply three own levels.
    EXPECT_EQ(prepareOwnFolder({"C:\\a", 3}), std::optional<std::string>("the folder has fewer parts than its own ones"));
    EXPECT_EQ(prepareOwnFolder({root.path, 0}), std::optional<std::string>("the folder has no part of its own"));
    // The parent of the own parts must exist: nothing above them is made.
    refusal = prepareOwnFolder({root.path + "\\missing\\Tovra VPN", 1});
    ASSERT_TRUE(refusal);
    // Only the start of the reason is checked, because the rest comes from the system.
    EXPECT_NE(refusal->find("cannot create"), std::string::npos) << *refusal;
}

// Overwrites a file already there. It returns void because ASSERT_NE needs that, and a failure
// leaves only this helper: the calling test runs on, marked as failed.
void writeFile(const std::string& path, const char* text) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// The attributes are those of a link itself, not of its target, so a link whose target is gone
// still counts as existing.
bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// A link at `link` to `target`; false where the system makes none.
bool makeLink(const std::string& link, const std::string& target, bool folder) {
    // The kind of link has to match its target, file or folder. The second flag lets an account
    // without the link privilege make one where the system permits it, as Windows does in
    // developer mode.
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    return CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags) != 0;
}

TEST(AdminFolder, AFileIsRemovedFromTheFolderItselfAndALinkByItsNameAsALink) {
    TempFolder root;
    const std::string folder = root.path + "\\update";
    ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr));
    writeFile(folder + "\\update.exe", "stale");
    // No value means success, for a file removed and, below, for one that was never there.
    EXPECT_EQ(removeFileIn(folder, "update.exe"), std::nullopt);
    EXPECT_FALSE(exists(folder + "\\update.exe"));
    EXPECT_EQ(removeFileIn(folder, "update.exe"), std::nullopt) << "nothing there is nothing to do";
    // A name with a separator could lead out of the folder, so it is turned down before anything
    // is touched.
    EXPECT_EQ(removeFileIn(folder, "..\\update.exe"), "not a file name: ..\\update.exe");

    const std::string elsewhere = root.path + "\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(wide(elsewhere).c_str(), nullptr));
    writeFile(elsewhere + "\\update.exe", "not ours");
    // A link by the file's name is removed itself, never what it points to.
    if (!makeLink(folder + "\\update.exe", elsewhere + "\\update.exe", false))
        GTEST_SKIP() << "this system makes no symbolic links (error " << GetLastError() << ")";
    // The same call as for a plain file; the two checks after it show that the link is gone and
    // its target is not.
    EXPECT_EQ(removeFileIn(folder, "update.exe"), std::nullopt);
    EXPECT_FALSE(exists(folder + "\\update.exe"));
    EXPECT_TRUE(exists(elsewhere + "\\update.exe"));

}

TEST(AdminFolder, ALinkInTheFoldersPlaceLeavesTheFileBehindItUntouched) {
    TempFolder root;
    const std::string folder = root.path + "\\update";
    const std::string elsewhere = root.path + "\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(wide(elsewhere).c_str(), nullptr));
    writeFile(elsewhere + "\\update.exe", "not ours");
    // Here the folder itself is the link, so the name update.exe below it would lead to the file
    // elsewhere.
    if (!makeLink(folder, elsewhere, true))
        GTEST_SKIP() << "this system makes no symbolic links (error " << GetLastError() << ")";

    // Refused by the removal itself; through the check, moved aside. The
    // file behind it stays either way.
    const auto direct = removeFileIn(folder, "update.exe");
    // Only that some refusal came is checked at first. These checks hold on wine too; the exact
    // wording waits until after the skip below.
    EXPECT_TRUE(direct);
    EXPECT_TRUE(exists(elsewhere + "\\update.exe"));
    std::vector<MovedAside> moved;
    // Unlike the direct removal, this call checks the folder first and may move it aside, so it
    // gets the own levels and the list of moves.
    EXPECT_TRUE(removeOwnFile({folder, 1}, "update.exe", &moved));
    EXPECT_TRUE(exists(elsewhere + "\\update.exe"));
    // wine cannot open a folder link itself (it answers "not found"), so it
    // cannot tell it from a missing folder; Windows can.
    if (direct && direct->find("(error 2)") != std::string::npos)
        GTEST_SKIP() << "this system does not open a folder link itself: " << *direct;
    EXPECT_EQ(direct, folder + " is a link, not a folder");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].reason, folder + " is a link, not a folder");
    const DWORD aside = GetFileAttributesW(wide(moved[0].to).c_str());
    // The reparse attribute shows that the link was renamed as a link, and not replaced by a copy
    // of the folder it led to.
    EXPECT_TRUE(aside != INVALID_FILE_ATTRIBUTES && (aside & FILE_ATTRIBUTE_REPARSE_POINT));
}

TEST(AdminFolder, TheClientsFoldersAreInProgramDataUnderTheUsersSid) {
    wchar_t programData[MAX_PATH];
    // The expected path is built from the environment, so the test does not depend on the drive
    // Windows is installed on.
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH), 0u);
    std::string error;
    const auto folder = adminDataFolder("update", error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(wide(folder->path), std::wstring(programData) + L"\\Tovra VPN\\" + wide(currentSid()) + L"\\update");
    // "Tovra VPN", the SID and "update" are the client's own; ProgramData above them belongs to
    // the system and is not judged.
    EXPECT_EQ(folder->ownLevels, 3);
}

// A listening pipe made with `sddl`, and a client's handle to it.
struct Pipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    ~Pipe() {
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }
};

bool listenWith(Pipe& pipe, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // False here or below means that the row could not be set up, which the caller treats as a
    // failed test and not as a refusal.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    // Only points to the descriptor, which therefore must live until the pipe is made. FALSE keeps
    // the handle from being inherited by child processes.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Built from the process id and the tick count. Two quick rows may get the same name, which
    // works because the earlier pipe is closed by then.
    const std::wstring name = L"\\\\.\\pipe\\tovra-access-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    pipe.server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                   4096, 0, &attributes);
    LocalFree(descriptor);
    return pipe.server != INVALID_HANDLE_VALUE;
}

TEST(ChannelAccess, TheUsersUnelevatedProgramsMayConnectAndNobodyElseMayWrite) {
    const std::wstring user = wide(currentSid());
    // As in the folder test: no refusal means that the channel is accepted, otherwise the text
    // must match exactly.
    struct Row {
        const char* name;
        std::wstring sddl;
        std::optional<std::string> refusal;
    };
    // S: holds the integrity label: ML is a label, NW forbids writing from a lower level, ME is
    // medium and HI high. The rows vary one thing at a time. A high label shuts out the user's
    // ordinary programs although the access list admits them, reading alone is not enough to
    // connect, and Administrators and SYSTEM may write besides the user, but everybody may not.
    const Row rows[] = {
        // What the client's server asks for: the user owns it and may use it.
        {"user access", L"O:" + user + L"D:(A;;FA;;;" + user + L")", std::nullopt},
        {"read and write, Administrators too", L"O:BAD:(A;;GRGW;;;" + user + L")(A;;FA;;;BA)(A;;FA;;;SY)",
         std::nullopt},
        {"medium label", L"O:" + user + L"D:(A;;FA;;;" + user + L")S:(ML;;NW;;;ME)", std::nullopt},
        {"high label", L"O:" + user + L"D:(A;;FA;;;" + user + L")S:(ML;;NW;;;HI)",
         "the channel's integrity label is above medium: the user's unelevated programs cannot write to it"},
        {"Administrators only", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)",
         "the channel's access list does not let the current user connect"},
        {"read only", L"O:" + user + L"D:(A;;FR;;;" + user + L")",
         "the channel's access list does not let the current user connect"},
        {"everybody writes", L"O:" + user + L"D:(A;;FA;;;" + user + L")(A;;GRGW;;;WD)",
         "the channel's access list lets other accounts write to it"},
    };
    for (const Row& row : rows) {
        // Declared inside the loop, so each pipe is gone before the next row makes its own.
        Pipe pipe;
        ASSERT_TRUE(listenWith(pipe, row.sddl)) << row.name << " " << GetLastError();
        EXPECT_EQ(channelAccessRefusal(reinterpret_cast<std::intptr_t>(pipe.server)), row.refusal) << row.name;
    }
    // A handle that was never opened gets a message of its own instead of a system error.
    EXPECT_EQ(channelAccessRefusal(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)),
              std::optional<std::string>("no channel"));
}

// The label is stored in the system access list but has its own query flag, which does not need
// the privilege for reading audit entries. An empty text means that there is no label to show, and
// the test below relies on that to skip.
std::string labelOf(HANDLE pipe) {
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                        &descriptor) != ERROR_SUCCESS)
        return "unreadable";
    char* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, LABEL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::string label = text ? text : "";
    LocalFree(text);
    LocalFree(descriptor);
    return label;
}

// The pipe is made by the client with a descriptor of its own: the user's,
// labelled medium no-write-up. (Windows keeps one descriptor per pipe, so
// the local server's instances, made with none, take it; wine keeps one per
// instance, and no labels.) The first instance is taken by the client
// itself, so no link of the user lands on it; the user's programs reach the
// server's.
TEST(ChannelAccess, ThePipeIsMadeWithAMediumNoWriteUpLabelAndItsFirstInstanceIsTaken) {
    const std::string name = "\\\\.\\pipe\\tovra-primed-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64());
    std::string error;
    // The handle comes as a shared pointer; while it is held, the first instance and the name
    // exist.
    std::shared_ptr<void> primed = primeChannel(name, error);
    ASSERT_TRUE(primed) << error;
    // Borrowed from the pointer above, so it must not be closed here nor used after the reset
    // below.
    HANDLE first = static_cast<HANDLE>(primed.get());
    EXPECT_EQ(channelAccessRefusal(reinterpret_cast<std::intptr_t>(first)), std::nullopt);
    // The open fails although the access list admits the user: the only instance already has its
    // client, so none is free.
    EXPECT_EQ(CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "the first instance is the client's own";

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(first, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    char* ownerText = nullptr;
    // The owner points into the descriptor, so it is turned into text before the descriptor is
    // freed.
    ConvertSidToStringSidA(owner, &ownerText);
    EXPECT_EQ(std::string(ownerText ? ownerText : ""), currentSid());
    LocalFree(ownerText);
    LocalFree(descriptor);
    // Read now, while the first instance is still open; the verdict on it comes at the end.
    const std::string label = labelOf(first);

    // Plays the local server: a further instance under the same name, made without a descriptor.
    // It has to exist before the first one is released, otherwise the pipe would vanish and this
    // call would make a new one with default access.
    HANDLE instance = CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0, 0,
                                       3000, nullptr);
    ASSERT_NE(instance, INVALID_HANDLE_VALUE);
    primed.reset();
    // With the first instance released, the one that answers is the server's, so the user's
    // programs reach it.
    HANDLE client =
        CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    // Taken before the handle is closed, as it cannot be asked afterwards.
    const std::string instanceLabel = labelOf(instance);
    CloseHandle(instance);
    // Skipping this late keeps the checks above in force on systems without labels, and both
    // handles are closed by now.
    if (label.empty()) GTEST_SKIP() << "this system keeps no integrity labels on pipes";
    EXPECT_EQ(label, "S:(ML;;NW;;;ME)");
    // The server's instance asked for no label, so finding the same one shows that it took over
    // the descriptor of the first.
    EXPECT_EQ(instanceLabel, "S:(ML;;NW;;;ME)");
}

}  // namespace
}  // namespace tovra::win32
