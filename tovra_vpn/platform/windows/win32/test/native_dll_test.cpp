// The native support library as the client loads it: by path, each export by
// name. Runs under wine here; wine has no real firewall (see README).
#include "native_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>

namespace {

// The result has no separator at its end, so callers add their own before a file name.
std::wstring exeDir() {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    std::wstring full(path, size);
    return full.substr(0, full.find_last_of(L"\\/"));
}

std::wstring dllPath() { return exeDir() + L"\\virerovu.dll"; }

std::string utf8(const std::wstring& text) {
    // The length of -1 makes the count include the terminating null: for "ab" it is 3, and the
    // resize below drops the third.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // A failed conversion reports 0; one character is kept even then, so that the size minus one
    // below cannot wrap round and the result is an empty string.
    std::string out(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

using AnswerFn = char* (*)();
using PathAnswerFn = char* (*)(const char*);
using PidAnswerFn = char* (*)(std::int32_t);
using VoidFn = void (*)();
using FreeFn = void (*)(char*);

// Owns one child process and ends it when the object goes, so a failed assertion leaves no sleeper
// behind. The open handle also keeps the process id from being given to another process while the
// object lives.
class Process {
public:
    explicit Process(const std::wstring& exe, const std::wstring& arguments = L"") {
        // The quotes keep a path with spaces in one piece. The string is a local one because
        // CreateProcessW may write into the command line it is given.
        std::wstring command = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            _handle = info.hProcess;
            _pid = info.dwProcessId;
        }
    }
    ~Process() {
        if (_handle) {
            TerminateProcess(_handle, 9);
            // Termination is only begun by the call above. The wait lets the process really end,
            // so that its executable can be deleted afterwards.
            WaitForSingleObject(_handle, 5000);
            CloseHandle(_handle);
        }
    }
    // A copy would terminate the process and close the same handle a second time.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return _handle != nullptr; }
    std::int32_t pid() const { return static_cast<std::int32_t>(_pid); }
    HANDLE handle() const { return _handle; }
    // With 0 this does not wait but asks whether the process has ended by now.
    bool endsWithin(DWORD ms) const { return WaitForSingleObject(_handle, ms) == WAIT_OBJECT_0; }
    bool inAnyJob() const {
        BOOL in = FALSE;
        // A null job in the query asks about membership in any job, not in the library's own.
        return IsProcessInJob(_handle, nullptr, &in) && in;
    }

private:
    HANDLE _handle = nullptr;
    DWORD _pid = 0;
};

// Loads the library afresh for each test and closes it at the end. What a test does to the job
// therefore ends with that test, and no function taken from the library may be called after
// unload().
class NativeDllTest : public ::testing::Test {
protected:
    // Loaded through the binding's own loader, as the client does.
    void SetUp() override {
        ASSERT_TRUE(_library.open(utf8(dllPath()))) << _library.error();
        // Fetched once here because take() needs it for each answer; without it no test could
        // release a text.
        _free = exportNamed<FreeFn>("FreeString");
        ASSERT_NE(_free, nullptr);
    }
    void TearDown() override { unload(); }

    void unload() { _library.close(); }

    // Looks the loaded module up by path and adds no reference to it, so the pointer is good only
    // while _library is open.
    HMODULE module() const { return GetModuleHandleW(dllPath().c_str()); }

    // The lookup is untyped: Fn must match the export's real signature, which the compiler cannot
    // check. A name that is not exported gives null.
    template <typename Fn>
    Fn exportNamed(const char* name) {
        return reinterpret_cast<Fn>(_library.symbol(name));
    }

    // The answer's text, released through the library; "<null>" for null.
    std::string take(char* answer) {
        if (!answer) return "<null>";
        // Copied before the release, since the memory belongs to the library and has to go back
        // through its own FreeString.
        std::string text(answer);
        _free(answer);
        return text;
    }

    // The first successful call leaves the process in a job that lives until the library is
    // unloaded.
    std::string assign(std::int32_t pid) { return take(exportNamed<PidAnswerFn>("AssignToJobObject")(pid)); }

    tovra::NativeLibrary _library;
    FreeFn _free = nullptr;
};

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Reads the export table straight from the loaded image, because a lookup by name could show that
// an export is missing but not that there is one too many. The headers are read in their 64-bit
// form.
TEST_F(NativeDllTest, ExportsExactlyTheNineFunctionsOfTheBinding) {
    const auto* base = reinterpret_cast<const unsigned char*>(module());
    ASSERT_NE(base, nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    // Addresses in the image's tables are offsets from where it was loaded, so base is added to
    // each one: to the directory, to the array of names and to each name in it.
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) found.insert(reinterpret_cast<const char*>(base + names[i]));

    const std::set<std::string> expected = {"AddFirewallRule",    "AddXrayFirewallRule",   "AssignToJobObject",
                                            "CheckFirewallRule",  "CheckXrayFirewallRule", "DeleteFirewallRule",
                                            "DeleteXrayFirewallRule", "FreeString",        "StopSingBox"};
    EXPECT_EQ(found, expected);
    // The binding's own lookup must find the same names that the table lists.
    for (const auto& name : expected) EXPECT_NE(_library.symbol(name.c_str()), nullptr) << name;
}

TEST_F(NativeDllTest, FreeStringAcceptsNull) { _free(nullptr); }

TEST(NativeLibraryTest, AMissingOrUnreadablePathFailsWithAReason) {
    tovra::NativeLibrary library;
    // 126 is the system's code for a module that was not found, which the message must carry at
    // its end.
    EXPECT_FALSE(library.open(utf8(exeDir() + L"\\lib_win\\missing.dll")));
    // The system's own text, then the code: not a bare number.
    EXPECT_EQ(library.error().rfind("error ", 0), std::string::npos) << library.error();
    EXPECT_NE(library.error().find(" (error 126)"), std::string::npos) << library.error();
    EXPECT_EQ(library.symbol("FreeString"), nullptr);
    // The byte 0xff occurs nowhere in valid UTF-8, so the path is refused with the binding's own
    // text instead of a system error.
    EXPECT_FALSE(library.open("C:\\\xff.dll"));
    EXPECT_EQ(library.error(), "the path is not valid UTF-8");
    // The same object must still open a good library after two failures.
    EXPECT_TRUE(library.open(utf8(dllPath())));
    EXPECT_EQ(library.symbol("NoSuchExport"), nullptr);
}

// The client's path has a "/" after lib_win. The folder of the library is
// searched for its own dependencies only when the loader sees backslashes.
TEST(NativeLibraryTest, ALibraryFindsItsDependencyInItsOwnFolderWhateverTheSlashes) {
    std::string forward = utf8(exeDir());
    for (char& c : forward)
        if (c == '\\') c = '/';
    // The first path mixes both slashes as the client's does, the second has forward ones only.
    for (const std::string& path :
         {utf8(exeDir()) + "\\dep_probe/tovra_dep_user.dll", forward + "/dep_probe/tovra_dep_user.dll"}) {
        SCOPED_TRACE(path);
        tovra::NativeLibrary library;
        ASSERT_TRUE(library.open(path)) << library.error();
        using IntFn = int (*)();
        const auto user = reinterpret_cast<IntFn>(library.symbol("TovraDepUser"));
        ASSERT_NE(user, nullptr);
        // TovraDepUser adds 1 to what the leaf library returns, so 43 shows that the leaf was
        // found and answered 42.
        EXPECT_EQ(user(), 43);
    }
}

TEST_F(NativeDllTest, AnAssignedChildIsInTheJobAndEndsWhenTheJobCloses) {
    BOOL selfInJob = FALSE;
    // A child starts in the job of its parent. If the suite itself runs in one, the outside
    // process is in a job too, and the check of it below would say nothing about the library.
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &selfInJob));

    Process inJob(exeDir() + L"\\tovra_sleeper.exe");
    Process outside(exeDir() + L"\\tovra_sleeper.exe");
    ASSERT_TRUE(inJob.started() && outside.started());

    EXPECT_EQ(assign(inJob.pid()), "OK");
    EXPECT_TRUE(inJob.inAnyJob());
    if (!selfInJob) {
        EXPECT_FALSE(outside.inAnyJob());
    }

    unload();  // FreeLibrary closes the job
    EXPECT_TRUE(inJob.endsWithin(5000));
    // The process that was never assigned must still run, which shows that closing the job ended
    // the other one.
    EXPECT_FALSE(outside.endsWithin(0));
}

struct BadPid {
    const char* label;
    std::int32_t pid;  // 0 with `dead`: a process that has ended
    bool dead;
};

// Found by the test framework through the argument's type; the label then stands in the output
// instead of the raw bytes of the struct.
void PrintTo(const BadPid& c, std::ostream* os) { *os << c.label; }

class NativeDllBadPidTest : public NativeDllTest, public ::testing::WithParamInterface<BadPid> {};

TEST_P(NativeDllBadPidTest, AnswersAnError) {
    std::int32_t pid = GetParam().pid;
    if (GetParam().dead) {
        // Lives only to the end of this block, where its destructor ends it and closes its handle;
        // the number kept in pid then belongs to a process that is gone.
        Process ended(exeDir() + L"\\tovra_sleeper.exe");
        ASSERT_TRUE(ended.started());
        pid = ended.pid();
    }
    // The text after the check is evaluated only on failure, and it asks the library a second
    // time.
    EXPECT_TRUE(startsWith(assign(pid), "Error: ")) << assign(pid);
}

INSTANTIATE_TEST_SUITE_P(Pids, NativeDllBadPidTest,
                         ::testing::Values(BadPid{"Zero", 0, false}, BadPid{"Negative", -1, false},
                                           BadPid{"Ended", 0, true}),
                         [](const auto& info) { return std::string(info.param.label); });

enum class ClientEnd { exits, killed };

void PrintTo(ClientEnd end, std::ostream* os) { *os << (end == ClientEnd::killed ? "killed" : "exits"); }

class NativeDllClientEndTest : public NativeDllTest, public ::testing::WithParamInterface<ClientEnd> {};

// Another process loads the library and puts its child into the job; the
// child must not outlive that process.
TEST_P(NativeDllClientEndTest, TheJobsChildDiesWithTheClient) {
    // The suite's own process id in the name keeps two runs in one folder apart.
    const std::wstring pidFile = exeDir() + L"\\job_client_" + std::to_wstring(GetCurrentProcessId()) + L".pid";
    // A file left from before would be read as the new child's id.
    DeleteFileW(pidFile.c_str());
    const bool wait = GetParam() == ClientEnd::killed;
    Process client(exeDir() + L"\\tovra_job_client.exe",
                   L"\"" + dllPath() + L"\" \"" + exeDir() + L"\\tovra_sleeper.exe\" \"" + pidFile + L"\" " +
                       (wait ? L"wait" : L"exit"));
    ASSERT_TRUE(client.started());

    unsigned long childPid = 0;
    // Tries up to 500 times with 10 ms between, about five seconds, since the client writes the
    // file only after its child is in the job.
    for (int i = 0; i < 500 && childPid == 0; ++i) {
        FILE* in = _wfopen(pidFile.c_str(), L"r");
        const bool read = in && std::fscanf(in, "%lu", &childPid) == 1;
        if (in) std::fclose(in);
        if (!read) {
            childPid = 0;
            DWORD code = STILL_ACTIVE;
            GetExitCodeProcess(client.handle(), &code);
            // Code 0 is allowed because a client told to exit may be done by now. Its other codes
            // each name a step that failed, and waiting on would be useless.
            ASSERT_TRUE(code == STILL_ACTIVE || code == 0) << "the client failed with " << code;
            Sleep(10);
        }
    }
    ASSERT_NE(childPid, 0u);
    // Opened before the client is killed, so in that case the handle surely names the child. When
    // the client exits by itself the child may be gone already; null then counts as ended.
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(childPid));

    if (wait) TerminateProcess(client.handle(), 9);
    EXPECT_TRUE(client.endsWithin(5000));
    if (child) {
        EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0);
        // Changes nothing once the child has ended; after a failed wait it keeps the sleeper from
        // staying behind.
        TerminateProcess(child, 9);
        CloseHandle(child);
    }
    DeleteFileW(pidFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ends, NativeDllClientEndTest, ::testing::Values(ClientEnd::exits, ClientEnd::killed),
                         [](const auto& info) { return info.param == ClientEnd::killed ? "Killed" : "Exits"; });

TEST_F(NativeDllTest, StopSingBoxEndsOnlySingBoxInTheJob) {
    // Without a job yet there is nothing to stop.
    exportNamed<VoidFn>("StopSingBox")();

    // The same sleeper under another file name: the processes differ in name and in job membership
    // only, so those two must decide which one is stopped.
    const std::wstring singBox = exeDir() + L"\\sing-box.exe";
    ASSERT_TRUE(CopyFileW((exeDir() + L"\\tovra_sleeper.exe").c_str(), singBox.c_str(), FALSE));
    {
        Process singBoxInJob(singBox);
        Process xrayInJob(exeDir() + L"\\tovra_sleeper.exe");
        Process singBoxOutside(singBox);
        ASSERT_TRUE(singBoxInJob.started() && xrayInJob.started() && singBoxOutside.started());
        ASSERT_EQ(assign(singBoxInJob.pid()), "OK");
        ASSERT_EQ(assign(xrayInJob.pid()), "OK");

        exportNamed<VoidFn>("StopSingBox")();

        EXPECT_TRUE(singBoxInJob.endsWithin(5000));
        // This one is in the job under the sleeper's name, the next has the right name but is
        // outside it; both must survive.
        EXPECT_FALSE(xrayInJob.endsWithin(0));
        EXPECT_FALSE(singBoxOutside.endsWithin(0));
    }
    // Possible only after the block above has ended the processes, as Windows does not delete the
    // file of a running program.
    DeleteFileW(singBox.c_str());
}

struct BadPath {
    const char* label;
    const char* path;
    const char* answer;
};

void PrintTo(const BadPath& c, std::ostream* os) { *os << c.label; }

class NativeDllBadPathTest : public NativeDllTest, public ::testing::WithParamInterface<BadPath> {};

// Both functions must give the same answer for a bad path, word for word.
TEST_P(NativeDllBadPathTest, AddRefusesBeforeTheFirewallIsAsked) {
    for (const char* name : {"AddFirewallRule", "AddXrayFirewallRule"})
        EXPECT_EQ(take(exportNamed<PathAnswerFn>(name)(GetParam().path)), GetParam().answer) << name;
}

// Null and empty are told apart. The last path is absolute but has 0xc3, which opens a two-byte
// character, followed by 0x28, which cannot continue one.
INSTANTIATE_TEST_SUITE_P(
    Paths, NativeDllBadPathTest,
    ::testing::Values(BadPath{"Null", nullptr, "Error: no executable path"},
                      BadPath{"Empty", "", "Error: the executable path is not absolute"},
                      BadPath{"Relative", "lib_win\\sing-box.exe", "Error: the executable path is not absolute"},
                      BadPath{"NotUtf8", "C:\\\xc3\x28\\sing-box.exe", "Error: the executable path is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.label); });

// wine's firewall keeps no rules; every call still answers a text of the
// library's forms, and nothing crashes. What wine answered goes to the log.
TEST_F(NativeDllTest, FirewallCallsAnswerInTheLibrarysForms) {
    // Has a space and Cyrillic letters, so the path must pass through UTF-8 conversion whole.
    const std::string path = "C:\\Program Files\\Товра\\lib_win\\sing-box.exe";
    // The word is put into the middle of each export's name: an empty one gives CheckFirewallRule,
    // "Xray" gives CheckXrayFirewallRule.
    for (const char* core : {"", "Xray"}) {
        const std::string check = take(exportNamed<AnswerFn>(("Check" + std::string(core) + "FirewallRule").c_str())());
        EXPECT_TRUE(check == "true" || check == "false" || startsWith(check, "Error: ")) << check;
        const std::string removed = take(exportNamed<AnswerFn>(("Delete" + std::string(core) + "FirewallRule").c_str())());
        EXPECT_TRUE(removed == "OK" || startsWith(removed, "Error: ")) << removed;
        const std::string added =
            take(exportNamed<PathAnswerFn>(("Add" + std::string(core) + "FirewallRule").c_str())(path.c_str()));
        EXPECT_TRUE(added == "OK" || startsWith(added, "Error: ")) << added;
        // The core is part of the key, so the second round does not overwrite the results of the
        // first.
        RecordProperty(std::string("check") + core, check);
        RecordProperty(std::string("delete") + core, removed);
        RecordProperty(std::string("add") + core, added);
        std::printf("%s check: %s; delete: %s; add: %s\n", *core ? core : "sing-box", check.c_str(), removed.c_str(),
                    added.c_str());
    }
}

}  // namespace
