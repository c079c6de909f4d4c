// Reading the genotype and known-haplotype files, and the writers' layouts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <filesystem>
#include <functional>

#include "kv_coding.h"
#include "kv_common.h"
#include "kv_input.h"
#include "kv_output.h"
#include "kv_plan.h"
#include "kv_scratch.h"
#include "kv_settings.h"

namespace {

class KvIo : public KvScratch {
 protected:
  KvData readData(KvSettings s) {
    KvData d;
    testing::internal::CaptureStderr();
    try {
      kvReadData(s, d);
    } catch (...) {
      testing::internal::GetCapturedStderr();  // one capture at a time: end it before the next test
      throw;
    }
    testing::internal::GetCapturedStderr();
    return d;
  }
  // The message of the commit's refusal, "" when it succeeded.
  static std::string commitRefusal(KvStagedOutputs& staged) {
    try {
      staged.commit();
    } catch (const KvExit& e) {
      return e.message;
    }
    return "";
  }
  // Puts a link to `target` at `at` in one step, over what is there (as a
  // racer who may write the folder would).
  void swapForLink(const std::string& target, const std::string& at) {
    ASSERT_EQ(0, symlink(target.c_str(), path("swap").c_str()));
    ASSERT_EQ(0, rename(path("swap").c_str(), at.c_str()));
  }
};

// Rows over several lines with blanks and tabs, positions over two lines,
// letters of known haplotypes first; letters beyond L are refused.
TEST_F(KvIo, RowsPositionsAndLetters) {
  KvSettings s;
  s.genotype_file = write("x.inp", "2\n5\nP 1 2 3\n4 5   \n#one\nA C\tG\nT A\nA?CTA\n#two\n??GTAXYZ\nACGT?\n");
  try {
    readData(s);
    FAIL() << "extra letters read";
  } catch (const KvExit& e) {
    EXPECT_NE(std::string::npos, e.message.find("x.inp line 10: allele row 1 of individual 2 has more than 5 letters"))
        << e.message;
  }
  s.genotype_file = write("g.inp",
                          "2\n5\nP 1 2 3\n4 5   \n#one\nA C\tG\nT A\nA?CTA\n#two\n??GTA\nACGT?\n");
  s.hap_file = write("h.inp", "1\n#hap\nGC?TA\n");
  s.known_haps = true;
  KvData d = readData(s);
  EXPECT_EQ(2, d.N);
  EXPECT_EQ(1, d.M);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5}), d.pos);
  // Known haplotype GC?TA comes first: G is allele 0 at locus 1.
  EXPECT_EQ("GAC?GCT?A?", d.letters);
  EXPECT_EQ("00?00", d.haps[0]);
  EXPECT_EQ("28h00", d.codes[0]);
  EXPECT_EQ("78008", d.codes[1]);
  EXPECT_EQ("#one", d.idlines[0]);
  EXPECT_EQ("#hap", d.idlines[2]);
}

// A type line of S letters, on line 3 or after the positions.
TEST_F(KvIo, TypeLine) {
  KvSettings s;
  s.genotype_file = write("t.inp", "1\n3\nS S\nS\n#a\nAAA\nAAA\n");
  EXPECT_EQ("000", readData(s).codes[0]);
  s.genotype_file = write("u.inp", "1\n3\nP 1 2 3\nSSS\n#a\nAAC\nAAA\n");
  EXPECT_EQ("00h", readData(s).codes[0]);
  // An id line whose second character is S is taken for a type line.
  s.genotype_file = write("v.inp", "1\n3\nMSample\nAAA\nAAA\n");
  try {
    readData(s);
    FAIL() << "no stop";
  } catch (const KvExit& e) {
    EXPECT_EQ("non-S char in S/M line: M \n" + s.genotype_file + " line 3: letter 1 of the locus-type line\n",
              e.message);
  }
}

TEST_F(KvIo, CodesAndLetters) {
  char letters[2] = {'A', 'G'};
  char pair[2] = {'A', '?'};
  ASSERT_TRUE(iCheck_input(pair, 2, letters, false));
  EXPECT_EQ('8', pair[0]);
  char other[2] = {'?', 'G'};
  ASSERT_TRUE(iCheck_input(other, 2, letters, false));
  EXPECT_EQ('7', other[0]);
  char bad[2] = {'0', '2'};
  EXPECT_FALSE(iCheck_input(bad, 2, letters, true));
  const char two[2] = {'C', 'T'};
  const char expected[][3] = {{'0', 'C', 'C'}, {'h', 'C', 'T'}, {'s', 'T', 'C'}, {'7', 'T', '?'},
                              {'6', '?', 'T'}, {'8', 'C', '?'}, {'9', '?', 'C'}, {'2', 'T', 'T'}};
  for (const auto& e : expected) {
    EXPECT_EQ(e[1], Char_to_print(e[0], two, 0)) << e[0];
    EXPECT_EQ(e[2], Char_to_print(e[0], two, 1)) << e[0];
  }
}

TEST_F(KvIo, Labels) {
  KvSettings s;
  KvData d;
  d.N = 3;
  d.M = 1;
  s.subpop_labels = true;
  s.subpop_file = write("l.txt", "5 5 9 5 7\n");
  testing::internal::CaptureStdout();
  kvReadSubpopLabels(s, d);
  EXPECT_EQ("original subpopulation labels: 5  5  9  5 \nsubpopulation labels recoded as: 1  1  2  1 \n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(2, d.G);
  EXPECT_EQ((std::vector<int64_t>{3, 2, 1}), d.group_diploids);
  EXPECT_EQ((std::vector<int64_t>{1, 1, 0}), d.group_haps);
  s.subpop_file = write("m.txt", "3 3 3 3\n");
  testing::internal::CaptureStdout();
  kvReadSubpopLabels(s, d);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, d.G);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), d.labels);
}

// The header box, the genotype writer with and without -Z and the marks of
// low-confidence genotypes.
TEST_F(KvIo, Writers) {
  KvWriteOptions o;
  const std::string command = "kelvane -K2 ";
  o.command_line = &command;
  const std::string header = dir_ + "/h.out";
  vInit_outputfile(header, o, 2, 7, "minimize switch error");
  const std::string text = read(header);
  EXPECT_EQ(0u, text.find(std::string(44, '*') + "\n*" + std::string(42, ' ') +
                          "*\n*      Output from kelvane 0.1.0           *\n"));
  EXPECT_NE(std::string::npos, text.find("BEGIN COMMAND_LINE\nkelvane -K2 \nEND COMMAND_LINE\n\n"));
  EXPECT_NE(std::string::npos, text.find(" S seed for random numbers (chosen or supplied): 7\n"));

  const std::vector<std::string> codes = {"0h?", "2s7"};
  const std::vector<std::string> ids = {"#a", "#b"};
  const std::vector<int> original = {5, 9}, recoded = {1, 2};
  const std::string g = dir_ + "/g.out";
  vPrn_3D_asMat_2file(codes, 2, 3, g, "w", "ACGTCA", true, original, recoded, ids, "", o);
  EXPECT_EQ("BEGIN GENOTYPES\n#a  # subpop. label: 5  (internally 1)\nA G ?\nA T ?\n"
            "#b  # subpop. label: 9  (internally 2)\nC T A\nC G ?\nEND GENOTYPES",
            read(g));
  o.simplify = true;
  o.genothresh = 0.9f;
  vPrn_3D_asMat_2file(codes, 2, 3, g, "w", "ACGTCA", false, original, recoded, ids, "010000", o);
  EXPECT_EQ("A[G]?\nA[T]?\nCTA\nCG?\n", read(g));
  const std::string m = dir_ + "/m.out";
  vPrn_2Dcharmatrix_2file(codes, 2, 3, m);
  EXPECT_EQ("01?\n217\n", read(m));
  const double matrix[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  vPrn_errorTPM_2file(matrix, 1, m, "w");
  EXPECT_EQ("1.0000\t4.0000\t7.0000\t2.0000\t5.0000\t8.0000\t3.0000\t6.0000\t9.0000\t\n", read(m));
}

// Letter rows to 0/1 and back, each stopping on a character it cannot code
// (naming the row and the locus), and the search for a third letter.
TEST_F(KvIo, AlleleCoding) {
  const std::string letters = "ACGTCA";  // loci A/C, G/T, C/A
  std::vector<std::string> rows = {"AT?", "CGA"};
  vHaps_to_01(rows, letters);
  EXPECT_EQ((std::vector<std::string>{"01?", "101"}), rows);
  vPrepare_data_toprint(rows, letters);
  EXPECT_EQ((std::vector<std::string>{"AT?", "CGA"}), rows);
  const struct {
    std::vector<std::string> rows;
    void (*recode)(std::vector<std::string>&, const std::string&);
    std::string message;
  } faults[] = {
      {{"AT?", "CGG"}, vHaps_to_01, "unrecognized character in haplotype 2 at 3\n"},
      {{"AT?", "CGA", "ATA", "AGT"}, vData_to_01, "unrecognized character in individual 2 at 3\n"},
      {{"01?", "2"}, vPrepare_data_toprint, "unrecognized character in hap 2 at 1: 2\n"},
  };
  for (auto fault : faults) {
    try {
      fault.recode(fault.rows, letters);
      ADD_FAILURE() << fault.message;
    } catch (const KvExit& e) {
      EXPECT_EQ(1, e.status);
      EXPECT_EQ(fault.message, e.message);
    }
  }
  std::string found;
  EXPECT_EQ(1, iCheck_for_triallelicsnps({"AT?", "CGA"}, 3, found));
  EXPECT_EQ("ACTGA?", found);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, iCheck_for_triallelicsnps({"AT?", "CGA", "GTC"}, 3, found));
  EXPECT_EQ("more than 2 characters (SNP alleles) at site 1 \n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("ACTGAC", found);
  // Genotypes in numeric form (15 missing): the same genotype in some order.
  EXPECT_TRUE(iGts_consistent(0, 1, 1, 0));
  EXPECT_TRUE(iGts_consistent(0, 15, 1, 0));
  EXPECT_TRUE(iGts_consistent(15, 15, 1, 1));
  EXPECT_FALSE(iGts_consistent(0, 0, 1, 0));
  EXPECT_FALSE(iGts_consistent(1, 15, 0, 0));
  EXPECT_EQ(1, iCountmissing_xil(15, 1));
  EXPECT_EQ(2, iCountmissing_xil(15, 15));
  EXPECT_EQ(0, iCountmissing_xil(0, 1));
}

// Every printer goes through the one matrix printer: its layout per writer.
TEST_F(KvIo, Printers) {
  const double m[6] = {1, 2.5, 3, 4, 5, 6.125};
  const int32_t n[6] = {1, 0, 15, 0, 1, 1};
  const std::string r = path("r.txt");
  vPrn_r_2file(m, 2, r, "w");
  vPrn_r_2file(m + 2, 1, r, "a");
  EXPECT_EQ("1.0000000000\n2.5000000000\n3.0000000000\n", read(r));
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  vPrn_EX_2file(m, 2, 3);
  std::filesystem::current_path(cwd);
  EXPECT_EQ("1.000  2.500  3.000  \n4.000  5.000  6.125  \n", read(path("hap.dat_mpe_012")));
  const struct {
    std::function<void()> print;
    std::string out;
  } screens[] = {
      {[&] { vPrint_d_array(m, 2); }, "1.000000\n2.500000\n"},
      {[&] { printint2D(n, 2, 3); }, "1 0 15 \n0 1 1 \n"},
      {[&] { vPrn_3D_asMat(n, 1, 3); }, "1015\n011\n"},
      {[&] { vdPrn_1array_as_matrix(m, 3, 2); }, "1.000  2.500  \n3.000  4.000  \n5.000  6.125  \n"},
      // One pair (K = 1) over two loci: its values, then the totals.
      {[&] { vPrint_Phi(m, 2, 1); }, "(0,0): 1.000000 3.000000 \n2.500 4.000 \n"},
      {[&] { vPrint_Z(m, 1, 1, 3); }, "\nj= 0\n\ni= 0, c= 0: 1.000000 2.500000 3.000000 \ni= 0, c= 1: 4.000000 5.000000 6.125000 \n"},
  };
  for (const auto& screen : screens) {
    testing::internal::CaptureStdout();
    screen.print();
    std::fflush(stdout);
    EXPECT_EQ(screen.out, testing::internal::GetCapturedStdout());
  }
  testing::internal::CaptureStderr();
  printdvec(m, 2);
  EXPECT_EQ("1.000000  2.500000  \n", testing::internal::GetCapturedStderr());
}

// Reals over several lines; a short file, a bad number and one too many stop
// the run, naming the file and the line.
TEST_F(KvIo, ReadVectorDouble) {
  EXPECT_EQ((std::vector<double>{1.5, -2, 3e-3}), Read_vector_double(write("v.txt", "1.5\n\n -2  3e-3\n"), 3));
  const struct {
    std::string text;
    int status;
    std::string message;
  } faults[] = {
      {"1 2\n", 1, "bad.txt: 2 of 3 reals when the file ends"},
      {"1\n x 3\n", 2, "bad.txt line 2: value 2, \"x\", is not a finite number"},
      {"1 nan 3\n", 2, "bad.txt line 1: value 2, \"nan\", is not a finite number"},
      {"1 2\n3 9\n", 2, "bad.txt line 2: more than 3 reals"},
  };
  for (const auto& fault : faults) {
    try {
      Read_vector_double(write("bad.txt", fault.text), 3);
      ADD_FAILURE() << fault.text;
    } catch (const KvExit& e) {
      EXPECT_EQ(fault.status, e.status) << fault.text;
      EXPECT_NE(std::string::npos, e.message.find(fault.message)) << e.message;
    }
  }
  EXPECT_THROW(Read_vector_double(path("absent.txt"), 1), KvExit);
}

}  // namespace

// Outputs staged under temporary names: moved into place on commit (a link
// keeps pointing to its file), removed when the run fails; a device is
// written directly; a temporary name is shown as its final one.
TEST_F(KvIo, StagedOutputs) {
  const std::string plain = write("plain.txt", "old\n"), target = write("target.txt", "old\n");
  const std::string link = path("link.txt");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  {
    KvStagedOutputs staged;
    const std::string temporary = staged.stage(plain);
    EXPECT_NE(plain, temporary);
    EXPECT_EQ(plain, kvShownName(temporary));
    EXPECT_EQ(temporary, staged.stage(plain));
    EXPECT_EQ("/dev/null", staged.stage("/dev/null"));
    write(temporary.substr(dir_.size() + 1), "new\n");
  }  // no commit: the failed run's file goes, the old one stays
  EXPECT_EQ("old\n", read(plain));
  // plain.txt, target.txt, link.txt: no temporary left.
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  KvStagedOutputs staged;
  KvOutFile(staged.stage(plain), "w").write("new\n");
  KvOutFile(staged.stage(link), "w").write("new\n");
  staged.stage(path("never.txt"));
  staged.commit();
  EXPECT_EQ("new\n", read(plain));
  EXPECT_EQ("new\n", read(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(path("never.txt")));
  EXPECT_EQ("dir/x_freqs", kvShownName(kvTemporaryName("dir/x_freqs", ".12")));
  EXPECT_EQ("dir/.kelvane-x", kvShownName("dir/.kelvane-x"));
}

// The moves are whole: when one fails (a folder made at its name after the
// outputs were staged), the files moved before it are taken back (the
// earlier ones put back, the new ones removed), and the error says so; no
// kept or temporary name stays behind. A name that cannot be written is
// refused when it is staged.
TEST_F(KvIo, StagedMovesAreWhole) {
  const std::string first = write("a.txt", "old a\n"), fresh = path("b.txt"), blocked = path("c.txt");
  const std::string last = write("d.txt", "old d\n");
  {
    KvStagedOutputs staged;
    for (const std::string& name : {first, fresh, blocked, last}) KvOutFile(staged.stage(name), "w").write("new\n");
    std::filesystem::create_directory(blocked);
    try {
      staged.commit();
      ADD_FAILURE() << "a move over a folder succeeded";
    } catch (const KvExit& e) {
      EXPECT_EQ(1, e.status);
      EXPECT_NE(std::string::npos, e.message.find("cannot write " + blocked + ": ")) << e.message;
      EXPECT_NE(std::string::npos, e.message.find("no output was replaced: the earlier files are as they were"))
          << e.message;
    }
  }
  EXPECT_EQ("old a\n", read(first));
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ("old d\n", read(last));
  // a.txt, c.txt, d.txt.
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  KvStagedOutputs staged;
  try {
    staged.stage(blocked);
    ADD_FAILURE() << "a folder staged as an output";
  } catch (const KvExit& e) {
    EXPECT_EQ("cannot open " + blocked + " (a folder)\n", e.message);
  }
  try {
    staged.stage(path("absent/e.txt"));
    ADD_FAILURE() << "an output staged in a missing folder";
  } catch (const KvExit& e) {
    EXPECT_NE(std::string::npos, e.message.find("(its folder " + path("absent") + ": No such file or directory)"))
        << e.message;
  }
  try {
    staged.stage(path(std::string(250, 'x')));
    ADD_FAILURE() << "a name too long for its temporary staged";
  } catch (const KvExit& e) {
    EXPECT_NE(std::string::npos, e.message.find("its name is too long")) << e.message;
  }
  // A successful commit leaves no second name of the earlier files.
  KvOutFile(staged.stage(first), "w").write("newer\n");
  staged.commit();
  EXPECT_EQ("newer\n", read(first));
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
}

// A symbolic link given as an output is followed: the file it names is
// written (made when missing, in its own folder, where the temporary sits
// too) and the link stays a link; a link into a missing folder is refused.
TEST_F(KvIo, LinksAsOutputsAreFollowed) {
  std::filesystem::create_directory(path("sub"));
  const std::string existing = write("sub/existing.txt", "old\n");
  const std::string to_existing = path("to_existing"), dangling = path("dangling"), nowhere = path("nowhere");
  ASSERT_EQ(0, symlink("sub/existing.txt", to_existing.c_str()));
  ASSERT_EQ(0, symlink("sub/new.txt", dangling.c_str()));
  ASSERT_EQ(0, symlink("absent/new.txt", nowhere.c_str()));
  KvStagedOutputs staged;
  for (const std::string& link : {to_existing, dangling}) {
    const std::string temporary = staged.stage(link);
    EXPECT_EQ(path("sub/"), temporary.substr(0, path("sub/").size())) << temporary;
    KvOutFile(temporary, "w").write("new\n");
  }
  try {
    staged.stage(nowhere);
    ADD_FAILURE() << "a link into a missing folder staged";
  } catch (const KvExit& e) {
    EXPECT_EQ("cannot open " + nowhere + " -> " + path("absent/new.txt") + " (its folder " + path("absent") +
                  ": No such file or directory)\n",
              e.message);
  }
  staged.commit();
  EXPECT_EQ("new\n", read(existing));
  EXPECT_EQ("new\n", read(path("sub/new.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(to_existing));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  // sub/existing.txt and sub/new.txt alone: no temporary, no kept name.
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(path("sub")), std::filesystem::directory_iterator()));
}

// Every temporary is made exclusively: a link (or file) already at the name
// a temporary or a kept name would take is neither written through nor
// removed; another name is taken, and the outputs are the run's.
TEST_F(KvIo, TemporariesAreMadeExclusively) {
  const std::string target = write("target.txt", "precious\n");
  const std::string out = write("out.txt", "old\n"), kept_out = write("kept.txt", "old\n");
  const std::string planted_temporary = kvTemporaryName(out, ""), planted_kept = kvTemporaryName(kept_out, "k");
  ASSERT_EQ(0, symlink(target.c_str(), planted_temporary.c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), planted_kept.c_str()));
  // A start's own file (made by its first KvOutFile) where a link is.
  const std::string planted_start = kvTemporaryName(path("start.txt"), ".0");
  ASSERT_EQ(0, symlink(target.c_str(), planted_start.c_str()));
  EXPECT_THROW(KvOutFile(planted_start, "a"), KvExit);
  {
    KvStagedOutputs staged;
    const std::string temporary = staged.stage(out);
    EXPECT_EQ(kvTemporaryName(out, "", 1), temporary);
    EXPECT_EQ(out, kvShownName(temporary));
    KvOutFile(temporary, "w").write("new\n");
    KvOutFile(staged.stage(kept_out), "w").write("new\n");
    staged.commit();
  }
  EXPECT_EQ("new\n", read(out));
  EXPECT_EQ("new\n", read(kept_out));
  EXPECT_EQ("precious\n", read(target));
  for (const std::string& link : {planted_temporary, planted_kept, planted_start})
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
  // target, out, kept and the three links.
  EXPECT_EQ(6, std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  // A temporary that is not the process's own is never removed by it.
  kvRemoveTemporary(planted_temporary);
  EXPECT_TRUE(std::filesystem::is_symlink(planted_temporary));
}

// The moves begin only once every earlier file has its second name: when
// one cannot be made (here every kept name is taken), those made are undone
// and nothing moves.
TEST_F(KvIo, NoMoveWithoutEverySecondName) {
  const std::string first = write("a.txt", "old a\n"), second = write("b.txt", "old b\n");
  for (int n = 0; n < kKvTemporaryTries; ++n)
    ASSERT_EQ(0, symlink("nowhere", kvTemporaryName(second, "k", n).c_str()));
  {
    KvStagedOutputs staged;
    for (const std::string& name : {first, second}) KvOutFile(staged.stage(name), "w").write("new\n");
    try {
      staged.commit();
      ADD_FAILURE() << "moved without a second name of every earlier file";
    } catch (const KvExit& e) {
      EXPECT_NE(std::string::npos,
                e.message.find("cannot write " + second + ": its earlier file cannot be kept under a second name"))
          << e.message;
      EXPECT_NE(std::string::npos, e.message.find("no output was replaced: the earlier files are as they were"))
          << e.message;
    }
  }
  EXPECT_EQ("old a\n", read(first));
  EXPECT_EQ("old b\n", read(second));
  // a.txt, b.txt and the planted links: no temporary, no kept name of a.txt.
  EXPECT_EQ(2 + kKvTemporaryTries,
            std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
}

// The earlier files' second names are checked like temporaries: one is put
// back, or removed once every move succeeded, only while it still holds the
// earlier file. A name swapped for a link (or removed) while the outputs
// move is left alone, and the message says what each output name holds:
// the link never reaches an output name, nor is what it names touched.
TEST_F(KvIo, KeptNamesPutBackOnlyWhileTheyHoldTheEarlierFile) {
  struct Case {
    const char* racer;  // what happens to a.txt's second name between the keep and the moves
    bool fails;         // a later move fails (a folder put at c.txt)
    const char* a_now;  // what a.txt holds afterwards
    std::string said;   // in the message (or the warning of a run that succeeded)
  };
  const std::string a = path("a.txt"), kept = kvTemporaryName(a, "k");
  const std::string replaced = "its earlier file's second name " + kept +
                               " is no longer the one kelvane kept (another file or a link was put at its name), "
                               "and is left as it is";
  const std::vector<Case> cases = {
      {"", true, "old a\n", "no output was replaced: the earlier files are as they were\n"},
      {"link", true, "new\n",
       "not every output could be put back as it was:\n" + a + ": this run's output: " + replaced +
           "\nevery other output is as it was before this run\n"},
      {"remove", true, "new\n",
       a + ": this run's output: its earlier file's second name " + kept + " was removed since kelvane kept it\n"},
      {"link", false, "new\n",
       "warning: the name " + kept + ", where kelvane kept the earlier file of " + a +
           ", is no longer the one kelvane kept (another file or a link was put at its name): left as it is\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write("a.txt", "old a\n");
    write("b.txt", "old b\n");
    const std::string victim = write("victim.txt", "precious\n");
    std::string said;
    testing::internal::CaptureStderr();
    {
      KvStagedOutputs staged;
      for (const char* name : {"a.txt", "b.txt", "c.txt"}) KvOutFile(staged.stage(path(name)), "w").write("new\n");
      staged.pauseBeforeMoves([&] {
        if (std::string(c.racer) == "link") swapForLink(victim, kept);
        if (std::string(c.racer) == "remove") {
          ASSERT_EQ(0, unlink(kept.c_str()));
        }
        if (c.fails) std::filesystem::create_directory(path("c.txt"));
      });
      said = commitRefusal(staged);
      EXPECT_EQ(c.fails, said.find("cannot write " + path("c.txt") + ": Is a directory\n") == 0) << c.racer << said;
    }
    said += testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find(c.said)) << c.racer << ": " << said;
    EXPECT_EQ(c.a_now, read(a)) << c.racer;
    EXPECT_FALSE(std::filesystem::is_symlink(a)) << c.racer;
    EXPECT_EQ(c.fails ? "old b\n" : "new\n", read(path("b.txt"))) << c.racer;
    EXPECT_EQ("precious\n", read(victim)) << c.racer;
    EXPECT_EQ(std::string(c.racer) == "link", std::filesystem::is_symlink(kept)) << c.racer;
    // Nothing else of the run's is left: a, b, the victim, c.txt (the
    // output, or the folder that failed its move) and the racer's link.
    EXPECT_EQ(4 + (std::string(c.racer) == "link"),
              std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()))
        << c.racer;
  }
}

// A run whose moves fail says what each output name holds where it does
// not hold its earlier file, as looked at then: an earlier file taken from
// its name (or replaced) while the run waited at its moves keeps its second
// name, the one it has left, and the message names it.
TEST_F(KvIo, AFailedRunSaysWhereEachEarlierFileIs) {
  struct Case {
    const char* racer;  // what happens to b.txt before the moves
    std::string now;    // what b.txt holds then, as said
  };
  const std::string a = path("a.txt"), b = path("b.txt"), kept = kvTemporaryName(b, "k");
  const std::vector<Case> cases = {
      {"take", "nothing: its earlier file was taken from it during this run"},
      {"replace", "another file or a link, put there during this run, left as it is"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write("a.txt", "old a\n");
    write("b.txt", "old b\n");
    std::string said;
    {
      KvStagedOutputs staged;
      // c.txt, whose move fails, before b.txt, which is never moved.
      for (const char* name : {"a.txt", "c.txt", "b.txt"}) KvOutFile(staged.stage(path(name)), "w").write("new\n");
      staged.pauseBeforeMoves([&] {
        std::filesystem::create_directory(path("c.txt"));
        std::filesystem::rename(b, path("taken.txt"));
        if (std::string(c.racer) == "replace") write("b.txt", "planted\n");
      });
      said = commitRefusal(staged);
    }
    EXPECT_EQ("cannot write " + path("c.txt") + ": Is a directory\nnot every output could be put back as it was:\n" + b +
                  ": " + c.now + "; its earlier file is kept as " + kept +
                  "\nevery other output is as it was before this run\n",
              said)
        << c.racer;
    EXPECT_EQ("old a\n", read(a)) << c.racer;
    EXPECT_EQ("old b\n", read(kept)) << c.racer;
    EXPECT_EQ(std::string(c.racer) == "replace", std::filesystem::exists(b)) << c.racer;
  }
}

// Names are compared as files: a hard link, a symbolic link, another
// spelling or a link to a name not there yet is the same file; each clash
// names both outputs (or the output and the input) and both files.
TEST_F(KvIo, FileClashesAreFoundByIdentity) {
  const std::string input = write("in.inp", "x\n");
  KvFilePlan plan;
  plan.inputs = {{input, "the genotype file"}};
  auto refused = [&](const std::vector<KvPlannedFile>& outputs, const std::vector<KvPlannedFile>& more = {}) {
    plan.outputs = outputs;
    try {
      kvCheckFileClashes(plan, more);
    } catch (const KvExit& e) {
      EXPECT_EQ(1, e.status);
      return e.message;
    }
    return std::string();
  };
  EXPECT_EQ("", refused({{path("a"), "A"}, {path("b"), "B"}}));
  EXPECT_EQ("output files " + path("a") + " and " + dir_ + "/./a are one file (A; B)\n",
            refused({{path("a"), "A"}, {dir_ + "/./a", "B"}}));
  ASSERT_EQ(0, symlink("a", path("to_a").c_str()));  // dangling: a is not there
  EXPECT_NE("", refused({{path("a"), "A"}, {path("to_a"), "B"}}));
  ASSERT_EQ(0, link(input.c_str(), path("hard").c_str()));
  EXPECT_EQ("output file " + path("hard") + " is the input file " + input + " (H; the genotype file)\n",
            refused({{path("hard"), "H"}}));
  ASSERT_EQ(0, symlink(input.c_str(), path("soft").c_str()));
  EXPECT_NE("", refused({{path("a"), "A"}}, {{path("soft"), "a per-diploid file"}}));
  write("b", "old\n");
  ASSERT_EQ(0, symlink("b", path("to_b").c_str()));
  EXPECT_NE("", refused({{path("b"), "B"}}, {{path("to_b"), "a per-diploid file"}}));
  // Devices may take several outputs.
  EXPECT_EQ("", refused({{"/dev/null", "A"}, {"/dev/null", "B"}}));
}

// A name that reaches an open descriptor of the process (/dev/fd/N,
// /proc/self/fd/N, a link to one) is written through that descriptor, never
// opened again by name: staged like any output, then copied through a
// duplicate of it at the commit, so that it holds the bytes a file of its
// own would (written anew, appended, at offsets), at the descriptor's one
// offset and in its append mode, and nothing when the run fails. A name that
// reaches no regular file (/dev/null) is written as it is. A descriptor's
// file is still compared with the other outputs by its identity.
TEST_F(KvIo, DescriptorsAreWrittenThroughThemselves) {
  int ends[2], pair[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // An earlier content, appended to (>>), and written at the offset left
  // (>, after something was written).
  const std::string appended = write("appended.txt", "earlier\n"), offset = write("offset.txt", "shell\n");
  const std::string gone = write("gone.txt", "");
  const int append_fd = open(appended.c_str(), O_WRONLY | O_APPEND), offset_fd = open(offset.c_str(), O_WRONLY);
  const int gone_fd = open(gone.c_str(), O_WRONLY);
  ASSERT_EQ(6, lseek(offset_fd, 6, SEEK_SET));
  ASSERT_EQ(0, unlink(gone.c_str()));
  auto fd = [](int n) { return "/dev/fd/" + std::to_string(n); };
  const std::string to_pipe = path("to_pipe"), to_append = path("to_append"), to_null = path("to_null");
  ASSERT_EQ(0, symlink(fd(ends[1]).c_str(), to_pipe.c_str()));
  ASSERT_EQ(0, symlink(("/proc/self/fd/" + std::to_string(append_fd)).c_str(), to_append.c_str()));
  ASSERT_EQ(0, symlink("/dev/null", to_null.c_str()));
  // Each output written as the run writes its files: anew, then appended.
  auto writeOut = [](const std::string& staged, const std::string& text) {
    KvOutFile(staged, "w").write("dropped\n");
    KvOutFile(staged, "w").write(text);
    KvOutFile(staged, "a").write("end\n");
  };
  {
    KvStagedOutputs staged;
    for (const std::string& name : {std::string("/dev/null"), to_null}) EXPECT_EQ(name, staged.stage(name));
    writeOut(staged.stage(to_pipe), "failed\n");
    // Either end is the one pipe; another file is not.
    EXPECT_TRUE(staged.carries(ends[1]) && staged.carries(ends[0]));
    EXPECT_FALSE(staged.carries(append_fd));
  }  // no commit: nothing goes into the stream
  const int flags = fcntl(ends[0], F_GETFL);
  ASSERT_EQ(0, fcntl(ends[0], F_SETFL, flags | O_NONBLOCK));
  char got[64] = {};
  EXPECT_EQ(-1, ::read(ends[0], got, sizeof got));
  const std::string out = write("out.txt", "old\n");
  {
    KvStagedOutputs staged;
    const std::string temporary = staged.stage(to_pipe);
    EXPECT_NE(to_pipe, temporary);
    EXPECT_EQ(to_pipe, kvShownName(temporary));
    for (const std::string& name : {to_pipe, to_append, fd(offset_fd), fd(gone_fd), fd(pair[0])})
      writeOut(staged.stage(name), name.substr(name.find_last_of('/') + 1) + "\n");
    KvOutFile(staged.stage(out), "w").write("new\n");
    EXPECT_TRUE(staged.carries(append_fd));
    // Nothing goes into a stream before the commit.
    EXPECT_EQ(-1, ::read(ends[0], got, sizeof got));
    EXPECT_EQ("earlier\n", read(appended));
    staged.commit();
  }
  EXPECT_EQ(12, ::read(ends[0], got, sizeof got));
  EXPECT_EQ("to_pipe\nend\n", std::string(got));
  EXPECT_EQ("earlier\nto_append\nend\n", read(appended));
  EXPECT_EQ("shell\n" + std::to_string(offset_fd) + "\nend\n", read(offset));
  EXPECT_EQ(lseek(offset_fd, 0, SEEK_CUR), static_cast<off_t>(read(offset).size()));
  EXPECT_EQ(std::to_string(gone_fd) + "\nend\n", read("/proc/self/fd/" + std::to_string(gone_fd)));
  char from_socket[16] = {};
  EXPECT_LT(0, ::read(pair[1], from_socket, sizeof from_socket - 1));
  EXPECT_EQ(std::to_string(pair[0]) + "\nend\n", std::string(from_socket));
  EXPECT_EQ("new\n", read(out));
  EXPECT_TRUE(std::filesystem::is_symlink(to_append));
  // The files and links of the folder: no temporary, no "gone.txt (deleted)".
  EXPECT_EQ(6, std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  KvFilePlan plan;
  plan.outputs = {{to_append, "A"}, {appended, "B"}};
  EXPECT_THROW(kvCheckFileClashes(plan), KvExit);
  // Refused when staged: a socket by a name (no name opens it), a
  // descriptor not open, open for reading only, a folder, or one kelvane
  // opened itself.
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = path("socket");
  socket_name.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(0, bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, symlink(socket_name.c_str(), path("to_socket").c_str()));
  const int reading = open(out.c_str(), O_RDONLY), folder = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  const int own = open(out.c_str(), O_WRONLY | O_CLOEXEC), closed = dup(reading);
  ASSERT_EQ(0, close(closed));
  const std::string shown = " (descriptor ";
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {path("to_socket"), "cannot open " + path("to_socket") + " (a socket, which cannot be opened as a file)\n"},
      {fd(closed), "cannot open " + fd(closed) + ": descriptor " + std::to_string(closed) + " is not open\n"},
      {fd(reading), "cannot open " + fd(reading) + shown + std::to_string(reading) +
                        "): the descriptor is open for reading only\n"},
      {fd(folder), "cannot open " + fd(folder) + shown + std::to_string(folder) + ") (a folder)\n"},
      {fd(own), "cannot open " + fd(own) + shown + std::to_string(own) + "): kelvane opened that descriptor itself\n"},
  };
  for (const auto& [name, refusal] : refusals) {
    try {
      KvStagedOutputs().stage(name);
      ADD_FAILURE() << name << " staged";
    } catch (const KvExit& e) {
      EXPECT_EQ(refusal, e.message);
    }
  }
  // A stream's temporary replaced by a link once the second names are made:
  // nothing moves, nothing goes into the stream, the link's file is not read.
  const std::string victim = write("victim.txt", "precious\n");
  {
    KvStagedOutputs staged;
    const std::string temporary = staged.stage(to_pipe);
    writeOut(temporary, "replaced\n");
    KvOutFile(staged.stage(out), "w").write("newest\n");
    staged.pauseBeforeMoves([&] { swapForLink(victim, temporary); });
    EXPECT_EQ("cannot write " + to_pipe + ": its temporary file " + temporary +
                  " is no longer the one kelvane wrote (another file or a link was put at its name)\n"
                  "no output was replaced: the earlier files are as they were\n",
              commitRefusal(staged));
    EXPECT_TRUE(std::filesystem::is_symlink(temporary));
    ASSERT_EQ(0, unlink(temporary.c_str()));
  }
  EXPECT_EQ(-1, ::read(ends[0], got, sizeof got));
  EXPECT_EQ("new\n", read(out));
  for (int n : {ends[0], ends[1], append_fd, offset_fd, gone_fd, pair[0], pair[1], listening, reading, folder, own})
    close(n);
  // A stream that fails at the commit (a pipe whose reader is gone) stops
  // the run saying so; the files are in place.
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(0, close(ends[0]));
  const auto sigpipe = std::signal(SIGPIPE, SIG_IGN);
  {
    KvStagedOutputs staged;
    writeOut(staged.stage(fd(ends[1])), "lost\n");
    KvOutFile(staged.stage(out), "w").write("newer\n");
    EXPECT_EQ("cannot write " + fd(ends[1]) + " (descriptor " + std::to_string(ends[1]) +
                  ": Broken pipe)\nthe output files are in place\n",
              commitRefusal(staged));
  }
  std::signal(SIGPIPE, sigpipe);
  close(ends[1]);
  EXPECT_EQ("newer\n", read(out));
}

// Links are followed as the kernel follows them: in the folders on the way
// too, at most 40 (a chain of 40 has its target written; one of 41 or a loop
// is refused, never replaced), and in a shared folder (sticky, writable by
// all) only a link of the caller's or of the folder's owner, whatever the
// system's own setting. So are the links after one on /proc whose text is
// no path (/proc/self/root, /dev/fd/N of a folder), which is followed by
// what it opens. A refusal names the link and makes nothing.
TEST_F(KvIo, LinksFollowedAsTheKernelDoes) {
  const std::string target = write("target.txt", "old\n");
  std::filesystem::create_directory(path("sub"));
  // c0 -> c1 -> ... -> c40 -> target.txt
  auto chain = [&](int n) { return path(kvFormat("c%d", n)); };
  for (int n = 0; n <= 40; ++n)
    ASSERT_EQ(0, symlink(n == 40 ? "target.txt" : kvFormat("c%d", n + 1).c_str(), chain(n).c_str()));
  ASSERT_EQ(0, symlink("loop", path("loop").c_str()));
  ASSERT_EQ(0, symlink("sub", path("to_sub").c_str()));
  // The folder as a descriptor opens it, and as /proc/self/root reaches it.
  const KvDescriptor folder(open(dir_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_LE(0, folder.get());
  const std::string by_descriptor = "/dev/fd/" + std::to_string(folder.get()) + "/";
  const std::string by_root = "/proc/self/root" + std::filesystem::canonical(dir_).string() + "/";
  struct Case {
    std::string name, refusal;  // refused with a message holding `refusal`, or followed to sub/ or target.txt
  };
  std::vector<Case> cases = {
      {chain(1), ""},
      {chain(0), "more than 40 symbolic links on the way, or a loop"},
      {path("loop"), "more than 40 symbolic links on the way, or a loop"},
      {path("to_sub/new.txt"), ""},
      {by_descriptor + "to_sub/new.txt", ""},
      // /proc/self/root is two links on the way, as the kernel counts them.
      {by_root + "c3", ""},
      {by_root + "c2", "more than 40 symbolic links on the way, or a loop"},
  };
  if (geteuid() == 0) {
    // Links of another user (65534) and of the caller in a shared folder, in
    // one its owner (65534) shares, and in a folder that is not shared.
    for (const char* folder : {"shared", "owned", "plain"}) {
      std::filesystem::create_directory(path(folder));
      ASSERT_EQ(0, chmod(path(folder).c_str(), std::string(folder) == "plain" ? 0755 : 01777));
      for (const char* link : {"other", "mine", "other_dir"}) {
        const std::string at = path(std::string(folder) + "/" + link);
        ASSERT_EQ(0, symlink(std::string(link) == "other_dir" ? "../sub" : "../target.txt", at.c_str()));
        if (std::string(link) != "mine") {
          ASSERT_EQ(0, lchown(at.c_str(), 65534, 65534));
        }
      }
    }
    ASSERT_EQ(0, chown(path("owned").c_str(), 65534, 65534));
    const std::string shared = "is in a shared folder (" + path("shared") + ": sticky, writable by all) and belongs to "
                               "another user (uid 65534): kelvane does not follow it";
    const std::string canonical = std::filesystem::canonical(dir_).string() + "/";
    for (const std::string& via : {dir_ + "/", by_descriptor, by_root}) {
      const std::string link_dir = via == dir_ + "/" ? via : canonical;
      const std::string shared_now = via == dir_ + "/" ? shared : "is in a shared folder (" + canonical + "shared: " +
                                                                      shared.substr(shared.find("sticky"));
      cases.push_back({via + "shared/other", "the symbolic link " + link_dir + "shared/other " + shared_now});
      cases.push_back({via + "shared/other_dir/new.txt",
                       "the symbolic link " + link_dir + "shared/other_dir " + shared_now});
      for (const char* name : {"shared/mine", "owned/other", "owned/other_dir/new.txt", "plain/other"})
        cases.push_back({via + name, ""});
    }
  } else {
    std::cout << "not root: the links of another user are not tried\n";
  }
  for (const Case& c : cases) {
    KvStagedOutputs staged;
    try {
      const std::string temporary = staged.stage(c.name);
      EXPECT_EQ("", c.refusal) << c.name << " followed";
      const std::string folder = temporary.substr(0, temporary.find_last_of('/'));
      EXPECT_TRUE(std::filesystem::equivalent(folder, dir_) || std::filesystem::equivalent(folder, path("sub")))
          << c.name << ": " << temporary;
    } catch (const KvExit& e) {
      EXPECT_NE("", c.refusal) << c.name << ": " << e.message;
      EXPECT_NE(std::string::npos, e.message.find("cannot open " + c.name + ": " + c.refusal)) << e.message;
    }
  }
  // The chain of 40 writes its target; the links stay links.
  KvStagedOutputs staged;
  KvOutFile(staged.stage(chain(1)), "w").write("new\n");
  staged.commit();
  EXPECT_EQ("new\n", read(target));
  EXPECT_TRUE(std::filesystem::is_symlink(chain(1)) && std::filesystem::is_symlink(chain(40)));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".kelvane-")) << entry.path();
}

// A temporary removed and a file made again at its name, with the maker's
// bytes: the new file may take the freed inode number (ext4 gives it at
// once) and pass for kelvane's own by its device and inode, but not while
// kelvane holds a descriptor on the temporary, which keeps the number taken
// (beyond the descriptors it may hold, see below).
TEST_F(KvIo, ATemporaryMadeAgainIsNotTakenForKelvanes) {
  const std::string name = kvTemporaryName(path("remade.txt"), ".0");
  ASSERT_EQ(0, kvCreateTemporary(name));
  EXPECT_TRUE(kvTemporaryIsOwn(name));
  ASSERT_EQ(0, unlink(name.c_str()));
  write(name.substr(dir_.size() + 1), "planted\n");
  EXPECT_FALSE(kvTemporaryIsOwn(name));
  kvRemoveTemporary(name);
  EXPECT_EQ("planted\n", read(name));
}

// A temporary is opened again only as the file the process made: a file or
// a link put at its name meanwhile is neither written (nor truncated, nor
// read) nor removed, and the run stops naming it. At the commit, an output
// whose temporary was replaced is not moved, and the earlier files stay.
TEST_F(KvIo, TemporariesOpenedAgainOnlyAsTheirOwn) {
  const std::string victim = write("victim.txt", "precious\n"), other = write("other.txt", "planted\n");
  const std::string hard = kvTemporaryName(path("a.txt"), ".0"), soft = kvTemporaryName(path("b.txt"), ".0");
  for (const std::string& name : {hard, soft}) {
    ASSERT_EQ(0, kvCreateTemporary(name));
    ASSERT_EQ(0, unlink(name.c_str()));
  }
  ASSERT_EQ(0, link(victim.c_str(), hard.c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), soft.c_str()));
  for (const std::string& name : {hard, soft}) {
    const std::string refusal = "its temporary file " + name + " is no longer the one kelvane made";
    for (const char* mode : {"w", "a", "r+"}) {
      try {
        KvOutFile(name, mode).write("x");
        ADD_FAILURE() << name << " opened with " << mode;
      } catch (const KvExit& e) {
        EXPECT_NE(std::string::npos, e.message.find(refusal)) << e.message;
      }
    }
    try {
      kvCopyFile(name, path("copy.txt"), "w");
      ADD_FAILURE() << name << " read";
    } catch (const KvExit& e) {
      EXPECT_NE(std::string::npos, e.message.find(refusal)) << e.message;
    }
    kvRemoveTemporary(name);
  }
  EXPECT_EQ("precious\n", read(victim));
  EXPECT_TRUE(std::filesystem::exists(hard) && std::filesystem::is_symlink(soft));
  const std::string out = write("out.txt", "old\n");
  std::string temporary;
  {
    KvStagedOutputs staged;
    temporary = staged.stage(out);
    KvOutFile(temporary, "w").write("new\n");
    ASSERT_EQ(0, rename(other.c_str(), temporary.c_str()));
    EXPECT_EQ("cannot write " + out + ": its temporary file " + temporary +
                  " is no longer the one kelvane wrote (another file or a link was put at its name)\n"
                  "no output was replaced: the earlier files are as they were\n",
              commitRefusal(staged));
  }
  EXPECT_EQ("old\n", read(out));
  EXPECT_EQ("planted\n", read(temporary));
}

// A handle stands in for a held descriptor only where it tells a file from
// one made later with its inode number: not where it has the kernel's
// generic layout (an inode, then the generation) with no generation, as the
// kernel gives for a file system that keeps none; every other handle (ext4's
// and tmpfs's with their generations, btrfs's own) is trusted.
TEST(KvHandles, AHandleWithoutGenerationIsNotTrusted) {
  auto bytes = [](std::initializer_list<uint32_t> words) {
    std::string text;
    for (uint32_t word : words) text.append(reinterpret_cast<const char*>(&word), sizeof word);
    return text;
  };
  struct Case {
    int type;
    std::string bytes;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {1, bytes({0x00a720dc, 0xad3e316e}), true},     // 32-bit inode, generation (ext4)
      {1, bytes({0x00a720dc, 0}), false},             // no generation
      {2, bytes({0x00a720dc, 0}), false},             // with the parent's
      {1, bytes({0x34adc4a1, 2, 0}), true},           // tmpfs: generation first, 64-bit inode
      {0x81, bytes({0x57ea, 0, 0}), false},           // 64-bit inode, no generation (the kernel's own)
      {0x81, bytes({0x57ea, 0, 7}), true},
      {0x82, bytes({0x57ea, 0, 0, 0x12, 0, 0}), false},
      {0x82, bytes({0x57ea, 0, 5, 0x12, 0, 5}), true},
      {0x81, bytes({0x57ea, 0}), false},              // too short to hold a generation
      {0x4d, bytes({0x100, 0, 0, 0, 0}), true},       // btrfs's own layout
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.trusted, kvHandleKeepsGeneration(c.type, c.bytes)) << "type " << c.type << ", " << c.bytes.size();
}

// Beyond the descriptors the run may hold (the limit less those open and
// the reserve), a temporary is known by a lasting handle: a file made at
// its name once it is removed is told apart all the same. Where no handle
// serves (refused here by the test switch), the temporary is removed and
// the run stops naming the limit, as does an earlier file at the commit,
// before anything moves.
TEST_F(KvIo, BeyondTheHeldDescriptorsALastingHandleOrNothing) {
  struct rlimit was;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &was));
  kvFixHeldBudget(1);
  const KvHeldBudget first = kvHeldBudget();
  // Room for one held descriptor.
  struct rlimit low = was;
  low.rlim_cur = static_cast<rlim_t>(first.open + first.reserve + 1);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  kvFixHeldBudget(1);
  EXPECT_EQ(1, kvHeldBudget().held);
  // The first held, the others by their handles, where the folder gives
  // lasting ones.
  const std::string lasting = kvNoLastingHandle(dir_);
  if (!lasting.empty()) std::cout << "no lasting handle in " << dir_ << " (" << lasting << "): one temporary tried\n";
  std::vector<std::string> names;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    if (!lasting.empty() && !names.empty()) break;
    names.push_back(kvTemporaryName(path(name), ".0"));
    ASSERT_EQ(0, kvCreateTemporary(names.back())) << name;
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(kvTemporaryIsOwn(name)) << name;
    ASSERT_EQ(0, unlink(name.c_str()));
    write(name.substr(dir_.size() + 1), "planted\n");
    EXPECT_FALSE(kvTemporaryIsOwn(name)) << name;
    kvRemoveTemporary(name);
    EXPECT_EQ("planted\n", read(name));
    ASSERT_EQ(0, unlink(name.c_str()));
  }
  setenv("KELVANE_TEST_NO_HANDLE", "1", 1);
  const std::string out = write("out.txt", "old\n");
  {
    KvStagedOutputs staged;
    KvOutFile(staged.stage(out), "w").write("new\n");  // the one held
    try {
      kvCreateTemporary(kvTemporaryName(path("d.txt"), ".0"));
      ADD_FAILURE() << "a temporary made beyond the descriptors without a handle";
    } catch (const KvExit& e) {
      EXPECT_NE(std::string::npos,
                e.message.find("kelvane cannot keep track of its temporary file " +
                               kvTemporaryName(path("d.txt"), ".0") +
                               ": the descriptors it may hold on its files are all in use (1: "))
          << e.message;
      EXPECT_NE(std::string::npos,
                e.message.find("), and its file system gives no lasting handle to know it by instead (handles are "
                               "refused for tests"))
          << e.message;
    }
    EXPECT_EQ("cannot write " + out + ": kelvane cannot keep track of its earlier file while the new one moves in: the "
                  "descriptors it may hold on its files are all in use (1: " + kvHeldBudget().shown() +
                  "), and its file system gives no lasting handle to know it by instead (handles are refused for "
                  "tests (KELVANE_TEST_NO_HANDLE=1)); a higher limit (ulimit -n) lets the run go on\n"
                  "no output was replaced: the earlier files are as they were\n",
              commitRefusal(staged));
  }
  unsetenv("KELVANE_TEST_NO_HANDLE");
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &was));
  kvFixHeldBudget(1);
  EXPECT_EQ("old\n", read(out));
  // out.txt alone: no temporary left.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
}
