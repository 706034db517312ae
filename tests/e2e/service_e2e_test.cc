// A whole call as systemd runs it: the console connected to the journal, a notify socket,
// the journal's socket and the login record files, all of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/datagram_sink.h"
#include "tests/support/login_record_files.h"

namespace {

// ann (password "Secret") calls and gets the PPP program, which runs who(1) on the utmp file.
E2eCall AnnCall(const TempDir& dir, const std::string& utmp) {
  E2eCall call;
  call.config = "HELO:\nLIST: " + dir.Write("users", "ann,Secret\n") + "\nPPP: who " + utmp + " > " +
                dir.Path("who.txt") + "\nLTIM: 10\nPTIM: 10\n";
  call.script =
      "command ATZ\npause 200\nring\nanswered\nexpect \\r\\nLogin: \ntype ann\\r\n"
      "expect \\r\\nPassword: \ntype Secret\\r\noffline 20\n";
  return call;
}

}  // namespace

TEST(ServiceE2e, WholeCallUnderSystemd) {
  TempDir dir;
  LoginRecordFiles files;
  DatagramSink manager(dir.Path("notify"));
  DatagramSink journal(dir.Path("journal"));

  // The same call on a terminal (or a file, as here): the console as it always was.
  E2eResult terminal = RunE2eCall(dir, AnnCall(dir, files.utmp));
  ASSERT_EQ("", terminal.script_error) << Describe(terminal);
  ASSERT_EQ(0, terminal.exit_code) << Describe(terminal);
  EXPECT_NE(std::string::npos, terminal.console.find("VELDAN:InitModem!\r\nATZ\r\n\r\n\nOK\r\n")) << Describe(terminal);
  EXPECT_TRUE(manager.Take().empty());
  EXPECT_TRUE(journal.Take().empty());
  EXPECT_EQ("", files.Wtmp());

  E2eCall call = AnnCall(dir, files.utmp);
  call.journal_stream = true;
  call.env = {{"NOTIFY_SOCKET", manager.path()},
              {"VELDAN_JOURNAL_SOCKET", journal.path()},
              {"VELDAN_UTMP", files.utmp},
              {"VELDAN_WTMP", files.wtmp}};
  E2eResult r = RunE2eCall(dir, call);
  ASSERT_EQ("", r.script_error) << Describe(r);
  EXPECT_EQ(0, r.exit_code) << Describe(r);

  // The console: plain lines with the same words.
  EXPECT_EQ(std::string::npos, r.console.find_first_of("\r\a")) << Describe(r);
  EXPECT_EQ(std::string::npos, r.console.find("\n\n")) << Describe(r);
  std::string plain;
  for (char c : terminal.console) {
    if (c == '\r' || c == '\a' || (c == '\n' && (plain.empty() || plain.back() == '\n'))) continue;
    plain += c;
  }
  EXPECT_EQ(plain, r.console);

  EXPECT_EQ((std::vector<std::string>{"READY=1\nSTATUS=waiting for a call", "STATUS=answering",
                                      "STATUS=caller on line at 33600 bit/s", "STATUS=ann on PPP",
                                      "STATUS=hanging up"}),
            manager.Take(1000));

  std::string letters;
  for (const std::string& entry : journal.Take(1000)) {
    std::vector<std::string> fields = JournalFields(entry);
    letters += JournalField(fields, "VELDAN_EVENT");
    EXPECT_EQ(std::string::npos, entry.find("Secret"));
    if (letters.size() > 2) {
      EXPECT_EQ("ann", JournalField(fields, "VELDAN_LOGIN"));  // from L on
    }
  }
  EXPECT_EQ("BRLPIJE", letters);

  EXPECT_EQ("LOGIN_PROCESS LOGIN pts/", files.Wtmp().substr(0, 24));
  std::vector<utmpx> records = files.Records(files.wtmp);
  ASSERT_EQ(3u, records.size()) << files.Wtmp();
  EXPECT_EQ(USER_PROCESS, records[1].ut_type);
  EXPECT_STREQ("ann", records[1].ut_user);
  EXPECT_STREQ("33600 bit/s", records[1].ut_host);
  EXPECT_EQ(DEAD_PROCESS, records[2].ut_type);
  EXPECT_NE(std::string::npos, dir.Read("who.txt").find("ann")) << dir.Read("who.txt");
}
