// kelvane's files: the name of every file a run reads and writes, planned
// from the settings before anything is read, and the check that no output
// is one of the inputs or another output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv_common.h"
#include "kv_params.h"
#include "kv_subpop.h"

struct KvSettings;

// A file of a plan and what gives it, for messages ("the genotype file",
// "the _freqs output of -F").
struct KvPlannedFile {
  std::string name, what;
};

// The names of one run. A name is empty when its file is off. The outputs
// are the output prefix followed by a fixed suffix; a plan can also be made
// for another prefix (a start's own files, see kvStartFiles).
struct KvFilePlan {
  std::string prefix;
  // Written.
  std::string likelihoods, origchars, kselect;
  std::string hapguess_switch, hapguess_indiv, switchprobs, miss_switch;
  std::string genotypes, haplotypes, missinggt, allgtprobs;
  std::string simulated, sampled, phasedz, freqs, zprobs;
  std::string errsummary, lderr, errorprobs;
  std::string summary, bayes, lrt_imputation;
  KvParamFiles params;
  KvSubpopFiles subpop;
  // Read.
  std::string origchars_in, eparams_in, errsites, assoc_loci;
  KvParamFiles earlier;
  std::vector<KvPlannedFile> inputs;   // every file read
  std::vector<KvPlannedFile> outputs;  // every file written, bar the per-diploid files of -Pza and -W
};
KvFilePlan kvPlanFiles(const KvSettings& settings, const std::string& prefix);

// The per-diploid files of -Pza and -W of the N diploids.
std::vector<KvPlannedFile> kvPerDiploidFiles(const KvSettings& settings, const KvFilePlan& plan, int64_t N);

// Stops the run, before anything is opened, when an output is one of the
// inputs or two outputs are one file: the names are compared as files, not
// as text. A file that is there by its identity (device and inode, links
// followed, so that a hard or symbolic link to it is the same file); one
// that is not there yet by its folder's identity (links followed) and its
// last name, where a symbolic link that names it leads. What is no file a run
// can lose (a folder, a device such as /dev/null, a pipe) is not compared.
// The allele letters may be read back from the output prefix: they are read
// whole before anything is written. `more` are outputs known only once the
// data are read (kvPerDiploidFiles).
void kvCheckFileClashes(const KvFilePlan& plan, const std::vector<KvPlannedFile>& more = {});

// Stops the run when the files of a random start (kvStartFiles of a start's
// own prefix, beside the output prefix) could not be made: names too long
// for the folder or for a path, with the longest start tag of T starts.
void kvCheckStartFileNames(const KvSettings& settings, int64_t N);

// A file that every random start writes its part of: each start writes it
// anew (the last start's stays), or appends to it; the first start creates it
// unless the run created it before the starts.
struct KvStartFile {
  std::string name;
  bool rewritten = false;
  bool created_before = false;
};
// The files every start writes, in a fixed order (with -Pza and -W one per
// diploid of the N).
std::vector<KvStartFile> kvStartFiles(const KvSettings& settings, const KvFilePlan& plan, int64_t N);

// Stops the run, before its work, where it could not keep track of its
// files: kelvane holds a descriptor on each of its temporaries (the staged
// outputs, and the own files of the random starts under way) and on each
// earlier output it keeps while the new ones move in, and on the duplicate
// of each descriptor that takes an output (KvFileId, kvHeldBudget). Where
// the run needs more than it may hold, every folder its files are made in
// must give a lasting handle to know the others by (kvNoLastingHandle);
// else the refusal names the need, the limit and why the handle does not
// serve. `more` are outputs known only once the data are read
// (kvPerDiploidFiles), `start_files` the files every random start makes its
// own of (kvStartFiles), `starts` how many starts hold theirs at once.
void kvCheckHeldFiles(const KvFilePlan& plan, const std::vector<KvPlannedFile>& more = {},
                      const std::vector<KvStartFile>& start_files = {}, int64_t starts = 0);

// Every output of a run is written under a temporary name beside its final
// one and moved into place when the run succeeds, so that a run that fails
// (bad input, a full disk) leaves the files of an earlier run as they were
// and no temporary behind. Owned by the run; any thread may stage.
class KvStagedOutputs {
 public:
  KvStagedOutputs() = default;
  KvStagedOutputs(const KvStagedOutputs&) = delete;
  KvStagedOutputs& operator=(const KvStagedOutputs&) = delete;
  // A run that did not commit: every temporary is removed.
  ~KvStagedOutputs();
  // The name to write for the final name `name` (empty stays empty): a
  // temporary made now, exclusively, in the final file's folder (another
  // name where the first is taken), or `name` itself, opened as it is, when
  // it reaches no regular file (a device such as /dev/null, a pipe, a
  // terminal, another process's descriptor of a pipe or a removed file). A
  // link on /proc whose text is no path (/proc/self/cwd/...,
  // /dev/fd/N/... of a folder) is followed by what it opens (through the
  // link itself where no name in reach leads to that folder), and the rest
  // of the name from there as below. A name that
  // reaches an open descriptor of the process (/dev/stdout, /dev/stderr,
  // /dev/fd/N, /proc/self/fd/N, a link to one) gets a temporary beside the
  // name as given (in the working folder for a name on /proc itself), which
  // the commit copies through a duplicate of that descriptor: its one
  // offset, its append mode, nothing truncated, and the bytes a file of its
  // own would hold. Every other symbolic link on the way
  // is followed as the kernel follows it: the file it names is written
  // (made when missing) and the link stays a link, so the temporary sits in
  // that file's folder. Stops the run when the name cannot be written: a
  // link that cannot be followed (a loop, more than 40 on the way) or that
  // belongs to another user in a shared folder (sticky, writable by all;
  // the folder's owner may link), a folder or a socket there, an earlier
  // file the caller could not write, or could not replace (in a sticky
  // folder, another user's file in a folder not the caller's, unless it may
  // act as any owner), a folder missing or that cannot take new files, a
  // temporary or kept name too long for the folder or for a path, a link on
  // /proc that cannot be opened; a descriptor that is not open, open for
  // reading only, a folder, or one kelvane opened itself.
  std::string stage(const std::string& name);
  // The plan with every output name staged (the inputs stay).
  KvFilePlan stage(const KvFilePlan& plan);
  // Whether an output goes into the file of descriptor `fd` (the same file
  // or pipe, by its device and inode, whichever descriptor names it): a
  // staged one, or one of `unstaged` whose name reaches a descriptor of the
  // process.
  bool carries(int fd, const std::vector<KvPlannedFile>& unstaged = {}) const;
  // For tests: `pause` is called once every earlier file has its second
  // name, just before the first move.
  void pauseBeforeMoves(std::function<void()> pause) { pause_ = std::move(pause); }
  // Moves every temporary the run wrote over its final name, in the order
  // staged, as a whole, each only while its name still holds the file the
  // run wrote (checked before any move and again just before its own): first
  // every earlier file gets a second name (a hard link, or where the file
  // system has none, the file moved aside), made exclusively, the earlier
  // file's identity (KvFileId) recorded before; when one cannot be made, or
  // an earlier file could not be told apart, those made are undone
  // and the run stops before any move. When a move fails, the earlier files
  // are put back, the outputs that had none are removed, and the run stops
  // naming the file that could not be moved and what each output name holds
  // that is not as it was. A second name is put back, or removed once every
  // move succeeded, only while it still holds the earlier file; otherwise it
  // is left alone and named. Then the outputs on descriptors are written,
  // in the order staged; one that fails stops the run saying that the files
  // are in place. The temporaries the run never wrote are removed. Called
  // once every thread that staged has ended.
  void commit();

 private:
  // An output written through a descriptor of the process.
  struct Stream {
    std::string name, temporary;
    int number = -1;  // the descriptor named
    KvDescriptor fd;  // its duplicate
    dev_t dev = 0;    // its file
    ino_t ino = 0;
  };
  std::string stageStream(const std::string& name, int number);
  // Copies every stream output the run wrote through its descriptor.
  void writeStreams();

  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> files_;  // (final, temporary)
  std::vector<Stream> streams_;
  std::unordered_map<std::string, std::string> staged_;      // final -> name to write
  std::function<void()> pause_;
};
