#pragma once

// Shared by the stand-in programs that play the tunnel cores and PowerShell
// on this machine. Tests steer them through the environment:
//   <P>_ACTION   fatal | exit | hang        (nothing when unset)
//   <P>_WHEN     start | trigger            (default start)
//   <P>_TRIGGER  a file whose appearance fires the action (with trigger)
//   <P>_STREAM   stdout | stderr            (default stderr)
//   <P>_TEXT     what is printed            (default a line with FATAL)
//   <P>_SPLIT    print the text in two writes, split after this many bytes
//   <P>_EXIT_CODE  code for exit            (default 1)
//   TOVRA_STANDIN_RECORD  a file that gets one JSON line per event

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tovra::standin {

struct Cue {
    enum class Action { none, fatal, exit, hang };
    Action action = Action::none;
    bool onTrigger = false;
    QString triggerPath;
    bool toStderr = true;
    QByteArray text;
    int splitAt = -1;
    int exitCode = 1;
};

// Reads the cue of the program whose variables start with `prefix`.
Cue readCue(const char* prefix);

// Runs the cue now (start) or arms a poll for its trigger file; needs a
// running QCoreApplication for the trigger.
void armCue(const Cue& cue);

// Performs the action at once.
void fireCue(const Cue& cue);

// Appends one JSON line to TOVRA_STANDIN_RECORD when it is set.
void record(const nlohmann::json& entry);

// A stand-in never outlives the process that started it.
void dieWithParent();

// Blocks forever, like a program that stopped answering.
[[noreturn]] void hangForever();

// Writes bytes to stdout or stderr unbuffered.
void writeOut(bool toStderr, const QByteArray& bytes);

QStringList argumentsOf(int argc, char** argv);

// The 16 bytes a VLESS user id stands for, read as both cores read it: 32
// hex digits with or without dashes, or else text of 1 to 30 bytes as a
// name-based (SHA-1) UUID in the nil namespace. Nothing for other text.
std::optional<QByteArray> vlessIdBytes(const std::string& text);

// The environment it was started with, as a JSON object of names and values.
nlohmann::json environment();

// Whether standard input is already at its end (the null device, a closed
// pipe): a look without waiting, so a pipe whose writer stays open says no.
bool inputAtEnd();

// Reads standard input until it ends, as a program that takes piped input
// does before it answers.
void readInputToEnd();

}  // namespace tovra::standin
