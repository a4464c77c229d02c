// The command loop of a module without instances (host/gateway.hpp,
// FreeGateway), on a small table of its own through the stand-in host: the
// counts of each command, the loop's own "info", the refusals of the
// command, and the inputs and messages such modules read (text, flags,
// messages put together as the command runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gateway.hpp"
#include "module_fixture.hpp"

namespace {

using namespace velkor::host;
using standin::makeDouble;
using standin::makeString;

// The leading number is the input's position counted from 1 with the command itself as input 1, so
// the text is 2 and the flag 3. The test table below expects these same strings, so a reworded
// sentence needs no change there.
constexpr ScalarInput kText = {2, "Echo: Text (input 2) is missing.", "Echo: Text (input 2) must be a character row."};
constexpr ScalarInput kFlag = {3, "Echo: Flag (input 3) is missing.", "Echo: Flag (input 3) must be true or false."};

// Gives its text back, and its flag as 1 or 0.
void echo(const Call& call) {
  // The text is read before the flag, and that order picks the sentence when both are absent: a
  // bare "echo" is refused for its text, as the table of cases expects.
  const std::string text = textValue(call, kText);
  const bool flag = flagValue(call, kFlag);
  // Outputs are numbered from 1 here, while the tests read them back from 0 with r.out.
  call.setOutput(1, mxCreateString(text.c_str()));
  // The second output is made only when the caller asked for it; the refusal cases call with a
  // single output.
  if (call.nlhs >= 2) {
    mxArray* f = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
    *dataOf<double>(f) = flag ? 1.0 : 0.0;
    call.setOutput(2, f);
  }
}

// Fails with a message made of its input.
void refuse(const Call& call) { failText("refused: " + textValue(call, kText), kBadInputId); }

// The counts are upper limits, and the inputs include the command: "echo" takes up to 3 inputs and
// 2 outputs, "refuse" 2 and none. "info" needs no entry because the loop answers it, and "delete"
// is unknown here.
constexpr FreeGateway kGateway{{{"echo", counts("Echo", 3, 2), echo}, {"refuse", counts("Refuse", 2, 0), refuse}}};

void entry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) { runGateway(kGateway, nlhs, plhs, nrhs, prhs); }

std::string text(const mxArray* a) {
  // One element more than the text holds the terminating null: "a file.png" has 10 characters and
  // needs 11.
  std::vector<char> s(mxGetNumberOfElements(a) + 1);
  mxGetString(a, s.data(), s.size());
  return s.data();
}

TEST(FreeGateway, RunsItsCommandsWithoutAHandle) {
  standin::Module mod{"free", entry};
  const auto cmd = makeString("echo");
  const auto word = makeString("a file.png");
  // A flag may be a logical or a numeric 0 or 1, so true goes in as a logical and false as a
  // double.
  const auto yes = standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1});
  const auto zero = makeDouble(0);
  standin::Result r = call(mod, 2, {cmd.get(), word.get(), yes.get()});
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(text(r.out(0)), "a file.png");
  EXPECT_EQ(standin::values<double>(r.out(1)).at(0), 1.0);
  r = call(mod, 2, {cmd.get(), word.get(), zero.get()});
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(standin::values<double>(r.out(1)).at(0), 0.0);
  EXPECT_EQ(mod.locks, 0);

  const auto info = makeString("info");
  r = call(mod, 1, {info.get()});
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_FALSE(text(r.out(0)).empty()) << "the loop's own info: the level in use";
}

TEST(FreeGateway, RefusesWithTheSentenceOfEachCase) {
  standin::Module mod{"free", entry};
  const auto echoCmd = makeString("echo"), refuseCmd = makeString("refuse"), deleteCmd = makeString("delete");
  const auto word = makeString("w"), two = makeDouble(2), one = makeDouble(1), number = makeDouble(7);
  // Of the character class but 2 x 1, so it is refused for its shape and not its class.
  const auto rows = standin::makeArray(mxCHAR_CLASS, {2, 1});
  // The inputs are borrowed pointers, so the arrays above must outlive the cases.
  struct Case {
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1, {number.get()}, kBadCommandId, kCommandNotString},
      {0, {}, kBadCommandId, kCommandNotString},
      {1, {deleteCmd.get(), word.get()}, kUnknownCommandId, kUnknownCommand},
      {1, {echoCmd.get(), word.get(), one.get(), one.get()}, kUsageId, "Echo: At most 3 inputs expected."},
      {3, {echoCmd.get(), word.get(), one.get()}, kUsageId, "Echo: At most two outputs expected."},
      {1, {refuseCmd.get(), word.get()}, kUsageId, "Refuse: No outputs expected."},
      {1, {echoCmd.get()}, kBadInputId, kText.missing},
      {1, {echoCmd.get(), number.get(), one.get()}, kBadInputId, kText.invalid},
      {1, {echoCmd.get(), rows.get(), one.get()}, kBadInputId, kText.invalid},
      {1, {echoCmd.get(), word.get()}, kBadInputId, kFlag.missing},
      {1, {echoCmd.get(), word.get(), two.get()}, kBadInputId, kFlag.invalid},
      {1, {echoCmd.get(), word.get(), word.get()}, kBadInputId, kFlag.invalid},
      {0, {refuseCmd.get(), word.get()}, kBadInputId, "refused: w"},
  };
  // The macro asserts first that there is an error, so a call that succeeds ends the test and
  // leaves the later cases unrun.
  for (const Case& c : cases) EXPECT_HOST_ERROR_ID(call(mod, c.nlhs, c.inputs), c.id, c.message);
}

TEST(FreeGateway, CutsAMadeMessageToItsBuffer) {
  standin::Module mod{"free", entry};
  const auto cmd = makeString("refuse");
  const auto longWord = makeString(std::string(10000, 'x'));
  const standin::Result r = call(mod, 0, {cmd.get(), longWord.get()});
  ASSERT_FALSE(r.ok());
  // The message keeps 8191 characters: the 9 of "refused: " and then 8182 of the 10000 x's.
  EXPECT_EQ(*r.error, "refused: " + std::string(8191 - 9, 'x'));
}

}  // namespace
