/*
 * Drives TFile and the whole-file helpers against real files in the fixture's temporary folder and
 * compares the bytes that land on disk. A typical test lays down bytes with WriteAll, goes through
 * the code under test, and looks at the result with ReadAll, which uses a plain stream and so sees
 * marks and leftovers unaltered. Failures arrive as entries in Requests; no script is filled in
 * here, so the presenter returns a default answer, which counts as Ignore. The number of entries
 * is therefore part of the expected result.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include "CoreTestEnv.h"
#include "core/uFile.h"

using FileTest = CoreTest;

TEST_F(FileTest, MarksAreRecognisedInOrderAndSkipped) {
  struct Case {
    std::string Bytes;
    TFileCharset Charset;
    std::int64_t Size;  // after the mark
  };
  // The literals are split after the mark because a hex escape would otherwise swallow the letters
  // a, b and c as further digits. The explicit length keeps the zero bytes at which a C string
  // would end.
  const Case Cases[] = {
      {"\xEF\xBB\xBF" "abc", fcUTF8, 3},
      {"abc", fcANSI, 3},
      {std::string("\xFF\xFE\x00\x00", 4), fcUTF16LE, 2},  // the shorter mark comes first
      {"\xFE\xFFx", fcUTF16BE, 1},
      {std::string("\x84\x31\x95\x33z", 5), fcGB18030, 1},
      {"", fcANSI, 0},
  };
  for (const auto& C : Cases) {
    WriteAll(Root + "m", C.Bytes);
    TFile F;
    ASSERT_TRUE(F.Open(Root + "m", fmReadOnly));
    EXPECT_EQ(F.Charset(), C.Charset) << C.Bytes;
    EXPECT_EQ(F.FileSize(), C.Size) << C.Bytes;
    F.Close();
  }
  // ofNoMark reads every byte.
  WriteAll(Root + "m", "\xEF\xBB\xBF" "abc");
  TFile F;
  // The same six bytes gave size 3 in the first case above; with the mark counted as content it is
  // 3 + 3 = 6.
  ASSERT_TRUE(F.Open(Root + "m", fmReadOnly, ofNoMark));
  EXPECT_EQ(F.FileSize(), 6);
  F.Close();
}

TEST_F(FileTest, ReadLineAcceptsEveryLineEnd) {
  // A lone CR inside a line is dropped, so "fo", CR, "ur" comes out as "four", and the CR after
  // the LF of "three" adds no empty line. The last line has no line end and must still be
  // returned.
  WriteAll(Root + "lines", "one\r\ntwo\nthree\n\rfo\rur\nlast");
  TFile F;
  ASSERT_TRUE(F.Open(Root + "lines", fmReadOnly));
  std::vector<std::string> Lines;
  std::string L;
  while (F.ReadTextLine(L)) Lines.push_back(L);
  EXPECT_EQ(Lines, (std::vector<std::string>{"one", "two", "three", "four", "last"}));
  F.Close();
}

TEST_F(FileTest, LinesSpanningWindowsAreWhole) {
  std::string Text;
  for (int I = 0; I < 30000; ++I) Text += "line " + std::to_string(I) + "\r\n";
  // The text is 348,890 bytes. The guard stops the test if the window ever grows so large that the
  // lines no longer cross several window borders.
  ASSERT_GT(Text.size(), 2 * FileWindowSize);
  WriteAll(Root + "big", Text);
  TFile F;
  ASSERT_TRUE(F.Open(Root + "big", fmReadOnly));
  std::string L;
  int N = 0;
  while (F.ReadLine(L)) ASSERT_EQ(L, "line " + std::to_string(N++));
  EXPECT_EQ(N, 30000);
  F.Close();
}

TEST_F(FileTest, Utf16LittleEndianTextRoundTrips) {
  TFile W;
  W.SetCharset(fcUTF16LE);
  ASSERT_TRUE(W.Open(Root + "w16", fmRewrite));
  W.WriteText("a\xC3\xA4\r\nb\r\n");
  ASSERT_TRUE(W.Close());
  // WriteText takes UTF-8, so C3 A4 becomes the single unit E4 00. Seven units of two bytes and
  // the two-byte mark make 16.
  EXPECT_EQ(ReadAll(Root + "w16"), std::string("\xFF\xFE" "a\0\xE4\0\r\0\n\0b\0\r\0\n\0", 16));
  TFile R;
  ASSERT_TRUE(R.Open(Root + "w16", fmReadOnly));
  std::string L;
  ASSERT_TRUE(R.ReadLine(L));
  // ReadLine hands back the bytes in the file's own charset, without conversion: two characters
  // are four bytes here. Only the line end is removed.
  EXPECT_EQ(L, std::string("a\0\xE4\0", 4));
  ASSERT_TRUE(R.ReadLine(L));
  EXPECT_EQ(L, std::string("b\0", 2));
  EXPECT_FALSE(R.ReadLine(L));
  R.Close();
}

TEST_F(FileTest, WholeFileWriteLeavesEqualContentUntouched) {
  const std::string F = Root + "s.txt";
  ASSERT_TRUE(WriteStringToFile(F, "hello\r\n"));
  EXPECT_EQ(ReadAll(F), "\xEF\xBB\xBFhello\r\n");
  // The pause that follows makes a needless rewrite visible as a new modification time.
  const auto Before = MTime(F);
  ::usleep(20000);
  ASSERT_TRUE(WriteStringToFile(F, "hello\r\n"));
  const auto After = MTime(F);
  EXPECT_EQ(Before.tv_sec, After.tv_sec);
  EXPECT_EQ(Before.tv_nsec, After.tv_nsec);
  ASSERT_TRUE(WriteStringToFile(F, "bye"));
  EXPECT_EQ(ReadAll(F), "\xEF\xBB\xBF" "bye");
  std::string Text;
  ASSERT_TRUE(ReadStringFromFile(F, Text));
  EXPECT_EQ(Text, "bye");
  // With true as the last argument the text is added at the end, and no second mark is written
  // before it.
  ASSERT_TRUE(WriteStringToFile(F, "!", true));
  EXPECT_EQ(ReadAll(F), "\xEF\xBB\xBF" "bye!");
  EXPECT_FALSE(ReadStringFromFile(Root + "missing", Text));
  std::vector<unsigned char> Bytes;
  ASSERT_TRUE(WriteBufferToFile(Root + "raw", "\x01\x02", 2));
  ASSERT_TRUE(ReadBufferFromFile(Root + "raw", Bytes));
  EXPECT_EQ(Bytes, (std::vector<unsigned char>{1, 2}));
}

TEST_F(FileTest, RewriteReplacesTheTargetOnlyOnCloseAndKeepsItsPermissions) {
  // Also when the new copy does not wait for the disk before it replaces
  // the target (the run statistics).
  for (const bool Sync : {true, false}) {
    SCOPED_TRACE(Sync ? "synced before replacing" : "replaced at once");
    const std::string F = Root + "target";
    WriteAll(F, "old");
    ::chmod(F.c_str(), 0640);
    TFile W;
    W.SyncBeforeReplace(Sync);
    ASSERT_TRUE(W.Open(F, fmRewrite));
    EXPECT_NE(W.RealFileName(), F);
    EXPECT_EQ(ExtractFilePath(W.RealFileName()), Root);  // written beside the target
    W.WriteText("new content");
    // Flushing first gives the next check its meaning: the old content is still there because the
    // new bytes went to the copy, not because they were waiting in a buffer.
    ASSERT_TRUE(W.FlushBuffers());
    EXPECT_EQ(ReadAll(F), "old");
    ASSERT_TRUE(W.Close());
    EXPECT_EQ(ReadAll(F), "\xEF\xBB\xBFnew content");
    struct stat St {};
    ::stat(F.c_str(), &St);
    EXPECT_EQ(St.st_mode & 0777, 0640u);
    EXPECT_EQ(CountFiles(Root, ".~"), 0);
  }
}

TEST_F(FileTest, ForcedCloseLeavesTheTargetAndReportsIt) {
  const std::string F = Root + "target";
  WriteAll(F, "old");
  {
    // W goes out of scope without Close, so its destructor has to give up the half-written copy:
    // the target stays and one message is sent.
    TFile W;
    ASSERT_TRUE(W.Open(F, fmRewrite));
    W.WriteText("half");
  }
  EXPECT_EQ(ReadAll(F), "old");
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Text, "Forcing close of file %1.");
  EXPECT_EQ(CountFiles(Root, ".~"), 0);                    // not left beside the target
  EXPECT_EQ(ReadAll(ProgramTempFolder + "~target"), "\xEF\xBB\xBFhalf");  // kept in the private temp folder
  TFile C;
  EXPECT_FALSE(C.Close());
  EXPECT_EQ(Requests.back().Text, "Cannot again close file %1.");
}

TEST_F(FileTest, ReadAndWriteStartsFromTheTargetContent) {
  const std::string F = Root + "rw";
  WriteAll(F, "abcdef");
  TFile W;
  W.SetDefaultCharset(fcANSI);
  ASSERT_TRUE(W.Open(F, fmReadAndWrite));
  EXPECT_EQ(W.FileSize(), 6);
  // Seek(2) puts XY over cd, which gives abXYef, and SeekEnd then places the mark of exclamation
  // after it: abXYef!. All of it happens in the copy until Close.
  W.Seek(2);
  W.Write("XY", 2);
  W.SeekEnd();
  W.Write("!", 1);
  EXPECT_EQ(ReadAll(F), "abcdef");
  ASSERT_TRUE(W.Close());
  EXPECT_EQ(ReadAll(F), "abXYef!");
  TFile T;
  ASSERT_TRUE(T.Open(F, fmReadAndWrite));
  // Truncate cuts at the current position, so 3 leaves abX.
  T.Seek(3);
  ASSERT_TRUE(T.Truncate());
  ASSERT_TRUE(T.Close());
  EXPECT_EQ(ReadAll(F), "abX");
}

TEST_F(FileTest, AFullDiskLeavesTheOldFile) {
  // A file size limit makes writes fail as a full disk would.
  const std::string F = Root + "settings";
  const std::string Old(1000, 'o');
  WriteAll(F, Old);
  struct rlimit Keep {};
  ::getrlimit(RLIMIT_FSIZE, &Keep);
  // By default SIGXFSZ ends the process. With it ignored, a write beyond the limit returns an
  // error instead.
  auto* OldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit Limit = Keep;
  // Only the soft limit is lowered, since a process may raise that again up to the hard one. The
  // 300,000 bytes written below go well past 4096.
  Limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Limit), 0);
  // The result is kept and checked only after the limit and the handler are restored, so that
  // nothing else the process writes meets the limit.
  const bool Ok = WriteStringToFile(F, std::string(300000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &Keep);
  ::signal(SIGXFSZ, OldHandler);
  EXPECT_FALSE(Ok);
  EXPECT_EQ(ReadAll(F), Old);
  EXPECT_EQ(CountFiles(Root, ".~"), 0);
  ASSERT_FALSE(Requests.empty());
  EXPECT_TRUE(Requests.front().Retry);  // the write asked Retry/Ignore
}

TEST_F(FileTest, MissingTargetFolderFailsWithoutWriting) {
  EXPECT_FALSE(WriteStringToFile(Root + "no/such/folder/f", "x"));
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Params, std::vector<std::string>{Root + "no/such/folder/f"});
  EXPECT_FALSE(FolderExists(Root + "no"));
}

TEST_F(FileTest, AnotherWriterMakesTheOpenAskAndIgnoreFails) {
  const std::string F = Root + "locked";
  // A flock belongs to the open file description, so this descriptor conflicts with a later open
  // even within the same process.
  const int Other = ::open(F.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(::flock(Other, LOCK_EX), 0);
  TFile A;
  EXPECT_FALSE(A.Open(F, fmAppend));
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Text, SystemErrorText(EBUSY) + "\n%1");
  TFile R;  // readers are welcome
  EXPECT_TRUE(R.Open(F, fmReadOnly));
  R.Close();
  ::close(Other);
}

TEST_F(FileTest, StatisticsCountReadsAndWrites) {
  // The counters are shared by the whole process and already hold earlier work, so only
  // differences are compared. The 8 bytes below are the three-byte mark and five characters.
  const TFileStatistics Before = FileStatistics;
  WriteStringToFile(Root + "st", "12345");
  std::string T;
  ReadStringFromFile(Root + "st", T);
  EXPECT_GT(FileStatistics.WriteCount, Before.WriteCount);
  EXPECT_GE(FileStatistics.WriteBytes, Before.WriteBytes + 8);
  EXPECT_GT(FileStatistics.ReadCount, Before.ReadCount);
  EXPECT_GE(FileStatistics.ReadBytes, Before.ReadBytes + 5);
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide("a\xC3\xA4\xF0\x9F\x8E\xB5"), (std::wstring{L'a', 0xE4, 0x1F3B5}));
  EXPECT_EQ(Utf8ToWide("\xC3"), std::wstring(1, 0xFFFD));
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), std::wstring(2, 0xFFFD));  // overlong
  // 0x1F3B5 less 0x10000 is 0xF3B5. Its upper bits, 0x3C, give D83C and its lower ten, 0x3B5, give
  // DFB5, each stored low byte first.
  EXPECT_EQ(Utf8ToUtf16LE("\xF0\x9F\x8E\xB5"), std::string("\x3C\xD8\xB5\xDF", 4));
}

TEST_F(FileTest, AReadOnlyFileIsNeitherWrittenNorReplaced) {
  const std::string F = Root + "readonly";
  for (TFileMode Mode : {fmRewrite, fmAppend, fmReadAndWrite}) {
    WriteAll(F, "mine");
    ::chmod(F.c_str(), 0444);
    // Emptied for each mode so that the count below belongs to this open alone.
    Requests.clear();
    TFile W;
    EXPECT_FALSE(W.Open(F, Mode)) << FileModeName(Mode);  // no answer: Ignore
    ASSERT_EQ(Requests.size(), 1u) << FileModeName(Mode);
    EXPECT_TRUE(Requests[0].Retry);
    EXPECT_EQ(Requests[0].Text, SystemErrorText(EACCES) + "\n%1");
    EXPECT_EQ(ReadAll(F), "mine");
    // The folder itself is writable, so a new copy could have been put in place. The refusal has
    // to come from the mode of the target.
    EXPECT_EQ(CountFiles(Root, ".~"), 0);
    ::chmod(F.c_str(), 0644);
  }
}

TEST_F(FileTest, DebugLinesGiveSizesInTheSizeFormat) {
  OpenLog();
  AppLog->SetLoggingLevel(mlDebug);
  ASSERT_TRUE(WriteStringToFile(Root + "sized", std::string(376, 's')));
  std::string Text;
  ASSERT_TRUE(ReadStringFromFile(Root + "sized", Text));
  ASSERT_TRUE(WriteStringToFile(Root + "big", std::string(1536, 'b')));
  CloseLog();
  const std::string Log = ReadAll(LogPath);
  // The 3 bytes are the mark, which is written and logged separately from the text. 1536 / 1024
  // gives the 1.5 KiB.
  for (const std::string Line : {"\tWriting 3 bytes to ", "\tWriting 376 bytes to ", "\tReading 376 bytes from ",
                                 "\tWriting 1.5 KiB to "})
    EXPECT_NE(Log.find(Line), std::string::npos) << Line;
  EXPECT_EQ(Log.find(" B to "), std::string::npos);
}

TEST_F(FileTest, ABackgroundReplacementLandsLaterAsASynchronousOneWould) {
  // Through a symbolic link, as the settings file may be: the file it
  // names is replaced and the link stays.
  const std::string F = Root + "target";
  const std::string Link = Root + "link";
  WriteAll(F, "old");
  ::chmod(F.c_str(), 0640);
  ASSERT_EQ(::symlink(F.c_str(), Link.c_str()), 0);
  std::vector<TFileTime> Times;
  {
    // While Hold lives the worker replaces nothing, so the state between Close and the replacement
    // can be examined without a race.
    TBackgroundReplacementHold Hold;
    TFile W;
    W.ReplaceInBackground(true);
    ASSERT_TRUE(W.Open(Link, fmRewrite));
    W.WriteText("new content");
    ASSERT_TRUE(W.Close());
    EXPECT_EQ(ReadAll(F), "old");
    EXPECT_EQ(CountFiles(Root, ".~"), 1);
    // The question may be asked by the link's name or by the target's; both lead to the same
    // pending replacement.
    EXPECT_TRUE(BackgroundReplacementPending(Link));
    EXPECT_TRUE(BackgroundReplacementPending(F));
    EXPECT_FALSE(BackgroundReplacementPending(Root + "other"));
    // Taken while Hold is still in force, because the list is empty once the replacement has
    // landed.
    Times = PendingReplacementWriteTimes(F);
  }
  WaitForBackgroundReplacements();
  EXPECT_FALSE(BackgroundReplacementPending(F));
  EXPECT_TRUE(PendingReplacementWriteTimes(F).empty());
  EXPECT_EQ(ReadAll(F), "\xEF\xBB\xBFnew content");
  struct stat St {};
  // lstat looks at the link itself, while the stat below follows it to the file that was replaced.
  ASSERT_EQ(::lstat(Link.c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  ASSERT_EQ(::stat(F.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0640u);
  // The time announced while it was pending is the one the file got: the
  // watch tells the program's own write by it.
  EXPECT_EQ(Times, std::vector<TFileTime>{FileLastWriteTime(F)});
  EXPECT_EQ(CountFiles(Root, ".~"), 0);
  EXPECT_FALSE(ReportBackgroundReplacementFailures(F));
  EXPECT_TRUE(Requests.empty());
}
