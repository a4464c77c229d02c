// The command loop shared by the modules' gateways. The modules that wrap
// an instance (the transform, the super-resolution pass, the whole job on
// an image) read the command, handle "new", "info" and "delete", run the
// commands that take no instance, turn the handle into the instance, and
// dispatch the other commands through the module's one table; a module
// without instances (the image files) handles "info" and dispatches every
// other command through its table alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "host/handle_arrays.hpp"
#include "host/mex_host.hpp"
#include "host/sentence.hpp"
#include "parallel/interrupt.hpp"

// What makes mexFunction the entry the host looks up in the module: an
// export of the DLL on Windows, a symbol seen from outside the shared
// object elsewhere (also when built with hidden visibility).
#if defined(_WIN32)
#define VELKOR_MEX_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define VELKOR_MEX_EXPORT __attribute__((visibility("default")))
#else
#define VELKOR_MEX_EXPORT
#endif

namespace velkor::host {

// The most inputs (the command and the handle included) and outputs a
// command takes, and the sentences of a call that gives or asks for more.
// Inputs kAnyInputs: further inputs are not looked at.
inline constexpr int kAnyInputs = -1;
struct Counts {
  int inputs = kAnyInputs, outputs = 0;
  Sentence tooManyInputs, tooManyOutputs;
};

// The counts of a command whose sentences start with `label`.
constexpr Counts counts(const char* label, int inputs, int outputs) {
  constexpr const char* kOutputs[] = {"No outputs expected.", "At most one output expected.",
                                      "At most two outputs expected."};
  if (outputs < 0 || outputs > 2) throw "a command of more outputs needs its own sentence";
  Counts c{inputs, outputs, {}, {}};
  if (inputs != kAnyInputs) c.tooManyInputs << label << ": At most " << inputs << " inputs expected.";
  c.tooManyOutputs << label << ": " << kOutputs[outputs];
  return c;
}

constexpr bool tooManyInputs(const Counts& c, int nrhs) { return c.inputs != kAnyInputs && nrhs > c.inputs; }

// A command reads its instance (`run`) or, rarely, changes it (`change`,
// for commands that configure an instance after "new"); one of the two is
// set. Its counts are checked before it runs.
template <class T>
struct Command {
  const char* name;
  Counts counts;
  void (*run)(const Call& call, const T& instance);
  void (*change)(const Call& call, T& instance) = nullptr;
};

// A command of the module that takes no handle: it reads its inputs and
// gives its outputs itself (an instance among them as wrapInstance makes
// it). Its counts are checked before it runs.
struct FreeCommand {
  const char* name;
  Counts counts;
  void (*run)(const Call& call);
};

namespace detail {

constexpr bool sameName(const char* a, const char* b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

}  // namespace detail

// A module's "new" (with the most inputs it takes, the command included)
// and its table of commands. The number of commands is that of the table
// it is made from, `Gateway kGateway{build, inputs, {{...}, ...}}`;
// a table of another length than a given N does not compile, and neither,
// as a constant, does one with a missing or repeated name or a name of the
// command loop's own. (Whether a command has its function is not checked
// here: compilers with sanitizers do not take a function's address as a
// constant.)
template <class T, std::size_t N>
struct Gateway {
  using Build = std::unique_ptr<T> (*)(const Call& call);

  template <std::size_t M>
  constexpr Gateway(Build make, int newInputs, const Command<T> (&table)[M])
      : Gateway(make, newInputs, nullptr, 0, table, std::make_index_sequence<M>{}) {
    checkTable<M>();
  }
  // A module with commands of its own that take no handle (`free`, a
  // table of static storage).
  template <std::size_t M, std::size_t F>
  constexpr Gateway(Build make, int newInputs, const FreeCommand (&free)[F], const Command<T> (&table)[M])
      : Gateway(make, newInputs, free, F, table, std::make_index_sequence<M>{}) {
    checkTable<M>();
  }

  // Checks the inputs of "new" and builds the instance.
  Build build;
  Counts create;
  const FreeCommand* freeCommands;
  std::size_t freeCount;
  std::array<Command<T>, N> commands;

 private:
  template <std::size_t M>
  constexpr void checkTable() const {
    static_assert(M == N, "the gateway's command count is that of its table");
    for (std::size_t i = 0; i < N; ++i) {
      const Command<T>& c = commands[i];
      if (c.name == nullptr) throw "command without a name";
      if (detail::sameName(c.name, "new") || detail::sameName(c.name, "delete") || detail::sameName(c.name, "info"))
        throw "a name of the loop's own";
      for (std::size_t j = 0; j < i; ++j)
        if (detail::sameName(c.name, commands[j].name)) throw "a name given twice";
      for (std::size_t j = 0; j < freeCount; ++j)
        if (detail::sameName(c.name, freeCommands[j].name)) throw "a name given twice";
    }
    for (std::size_t i = 0; i < freeCount; ++i) {
      const char* name = freeCommands[i].name;
      if (name == nullptr) throw "command without a name";
      if (detail::sameName(name, "new") || detail::sameName(name, "delete") || detail::sameName(name, "info"))
        throw "a name of the loop's own";
      for (std::size_t j = 0; j < i; ++j)
        if (detail::sameName(name, freeCommands[j].name)) throw "a name given twice";
    }
  }

  template <std::size_t M, std::size_t... I>
  constexpr Gateway(Build make, int newInputs, const FreeCommand* free, std::size_t count, const Command<T> (&table)[M],
                    std::index_sequence<I...>)
      : build(make),
        create(counts("New", newInputs, 1)),
        freeCommands(free),
        freeCount(count),
        commands{{table[I]...}} {}
};

template <class T, std::size_t M>
Gateway(std::unique_ptr<T> (*)(const Call&), int, const Command<T> (&)[M]) -> Gateway<T, M>;
template <class T, std::size_t F, std::size_t M>
Gateway(std::unique_ptr<T> (*)(const Call&), int, const FreeCommand (&)[F], const Command<T> (&)[M]) -> Gateway<T, M>;

// The table of a module without instances, `FreeGateway kGateway{{{...},
// ...}}`; as for Gateway, a missing or repeated name, or "info", does not
// compile as a constant.
template <std::size_t N>
struct FreeGateway {
  template <std::size_t M>
  constexpr FreeGateway(const FreeCommand (&table)[M]) : FreeGateway(table, std::make_index_sequence<M>{}) {
    static_assert(M == N, "the gateway's command count is that of its table");
    for (std::size_t i = 0; i < N; ++i) {
      const FreeCommand& c = commands[i];
      if (c.name == nullptr) throw "command without a name";
      if (detail::sameName(c.name, "info")) throw "a name of the loop's own";
      for (std::size_t j = 0; j < i; ++j)
        if (detail::sameName(c.name, commands[j].name)) throw "a name given twice";
    }
  }

  std::array<FreeCommand, N> commands;

 private:
  template <std::size_t M, std::size_t... I>
  constexpr FreeGateway(const FreeCommand (&table)[M], std::index_sequence<I...>) : commands{{table[I]...}} {}
};

template <std::size_t M>
FreeGateway(const FreeCommand (&)[M]) -> FreeGateway<M>;

inline constexpr std::size_t kCommandBuffer = 64;

inline constexpr const char* kCommandNotString = "First input should be a command string less than 64 characters long.";
inline constexpr const char* kNewOneOutput = "New: One output expected.";
inline constexpr const char* kUnknownCommand = "Command not recognized.";
inline constexpr const char* kDeleteIgnored = "Delete: Unexpected arguments ignored.";

namespace detail {

// Returns true when "delete" should warn about its extra arguments.
template <class T, std::size_t N>
bool dispatch(const Gateway<T, N>& gateway, const Call& call) {
  char command[kCommandBuffer];
  if (call.nrhs < 1 || mxGetString(call.input(1), command, kCommandBuffer) != 0) fail(kCommandNotString, kBadCommandId);

  if (std::strcmp(command, "new") == 0) {
    if (call.nlhs != 1) fail(kNewOneOutput, kUsageId);
    if (tooManyInputs(gateway.create, call.nrhs)) fail(gateway.create.tooManyInputs.text, kUsageId);
    call.setOutput(1, wrapInstance<T>(gateway.build(call)));
    return false;
  }
  for (std::size_t i = 0; i < gateway.freeCount; ++i) {
    const FreeCommand& c = gateway.freeCommands[i];
    if (std::strcmp(command, c.name) == 0) {
      if (tooManyInputs(c.counts, call.nrhs)) fail(c.counts.tooManyInputs.text, kUsageId);
      if (call.nlhs > c.counts.outputs) fail(c.counts.tooManyOutputs.text, kUsageId);
      c.run(call);
      return false;
    }
  }
  if (std::strcmp(command, "info") == 0) {
    describeBuild(call);
    return false;
  }
  if (call.nrhs < 2) fail(kNoHandle, kBadHandleId);

  if (std::strcmp(command, "delete") == 0) {
    destroyHandle<T>(call.input(2));
    return call.nlhs != 0 || call.nrhs != 2;
  }

  // The handle is checked before the command name is looked at.
  T& instance = handleToInstance<T>(call.input(2));
  for (const Command<T>& c : gateway.commands) {
    if (std::strcmp(command, c.name) == 0) {
      if (tooManyInputs(c.counts, call.nrhs)) fail(c.counts.tooManyInputs.text, kUsageId);
      if (call.nlhs > c.counts.outputs) fail(c.counts.tooManyOutputs.text, kUsageId);
      if (c.run != nullptr)
        c.run(call, instance);
      else
        c.change(call, instance);
      return false;
    }
  }
  fail(kUnknownCommand, kUnknownCommandId);
}

}  // namespace detail

namespace detail {

// The command of a module without instances; never warns.
template <std::size_t N>
bool dispatch(const FreeGateway<N>& gateway, const Call& call) {
  char command[kCommandBuffer];
  if (call.nrhs < 1 || mxGetString(call.input(1), command, kCommandBuffer) != 0) fail(kCommandNotString, kBadCommandId);
  if (std::strcmp(command, "info") == 0) {
    describeBuild(call);
    return false;
  }
  for (const FreeCommand& c : gateway.commands) {
    if (std::strcmp(command, c.name) == 0) {
      if (tooManyInputs(c.counts, call.nrhs)) fail(c.counts.tooManyInputs.text, kUsageId);
      if (call.nlhs > c.counts.outputs) fail(c.counts.tooManyOutputs.text, kUsageId);
      c.run(call);
      return false;
    }
  }
  fail(kUnknownCommand, kUnknownCommandId);
}

}  // namespace detail

// The whole of a mexFunction, for either kind of gateway. Only this
// module's own failures, allocation failures and interrupts (Ctrl-C, or
// SIGTERM or SIGHUP during the call) are caught here; the host's own
// errors pass through untouched. The host's error call is made once,
// outside the try block, after every local object of the command has been
// destroyed, with the failure's identifier and its fixed text (passed
// through "%s", so that the text is never read as a format).
template <class G>
void runGateway(const G& gateway, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Call call{nlhs, plhs, nrhs, prhs};
  const char* error = nullptr;
  const char* id = nullptr;
  bool warnDelete = false;
  warnAboutLevelOnce();
  {
    // Ends, and gives the host back its own handling of the termination
    // signals, before the host's error call.
    const TerminationSignals signals;
    try {
      warnDelete = detail::dispatch(gateway, call);
    } catch (const UsageError& e) {
      error = e.what();
      id = e.id();
    } catch (const std::bad_alloc&) {
      error = kOutOfMemory;
      id = kOutOfMemoryId;
    } catch (const velkor::Interrupted&) {
      error = TerminationSignals::caught() ? kTerminated : kInterrupted;
      id = kInterruptedId;
    }
  }
  if (error == kTerminated) TerminationSignals::letHostAct();
  if (error != nullptr) mexErrMsgIdAndTxt(id, "%s", error);
  // Without an identifier: Octave puts the module's name before the text
  // of a warning that has one, and the text stays as callers know it.
  if (warnDelete) mexWarnMsgTxt(kDeleteIgnored);
}

}  // namespace velkor::host
