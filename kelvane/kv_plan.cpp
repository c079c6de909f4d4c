#include "kv_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "kv_common.h"
#include "kv_settings.h"

namespace {

// Adds `name` to `list` when the file is on; returns it.
const std::string& listed(std::vector<KvPlannedFile>& list, const std::string& name, const std::string& what) {
  if (!name.empty()) list.push_back({name, what});
  return name;
}

// What gives an output: "the _freqs output of -F".
std::string outputWhat(const std::string& suffix, const char* option = nullptr) {
  return "the " + suffix + " output" + (option ? std::string(" of ") + option : "");
}

}  // namespace

KvFilePlan kvPlanFiles(const KvSettings& s, const std::string& prefix) {
  KvFilePlan f;
  f.prefix = prefix;
  const bool error_model = s.error_code > 0;
  const bool sampled = s.H >= 0;

  std::vector<KvPlannedFile>& in = f.inputs;
  in.push_back({s.genotype_file, "the genotype file"});
  if (s.known_haps) in.push_back({s.hap_file, "the known haplotypes of -b"});
  if (s.subpop_labels) in.push_back({s.subpop_file, "the subpopulation labels of -u"});
  if (s.seeds_from_file) in.push_back({"seeds2read.txt", "the start seeds of -Xr"});
  if (s.summary_labels && !s.summary_file.empty()) in.push_back({s.summary_file, "the summary-group labels of -Xu"});
  if (s.read_eparams) f.eparams_in = listed(in, s.c_inputprefix + "_eparams.txt", "the error matrices read back (-XE)");
  if (s.S < 0) {
    f.earlier = kvParamFiles(s.c_inputprefix, false);
    for (const std::string* name : {&f.earlier.alpha, &f.earlier.theta, &f.earlier.r})
      in.push_back({*name, "the estimates read back (-I, a negative -S)"});
    f.origchars_in = listed(in, s.c_inputprefix + "_origchars", "the allele letters read back (-I, a negative -S)");
  }
  if (error_model && s.have_file_errsites)
    f.errsites = listed(in, s.errsite_file.empty() ? c_subpopfile_def : s.errsite_file, "the error sites of -es");
  if (s.association)
    in.push_back({s.phenotype_file, s.i_pheno_continuous ? "the phenotypes of -y" : "the phenotypes of -c"});
  if (s.assoc_loci_given)
    f.assoc_loci = listed(in, s.assoc_loci_file.empty() ? c_subpopfile_def : s.assoc_loci_file,
                          "the tested loci of -Xf");

  std::vector<KvPlannedFile>& out = f.outputs;
  auto output = [&](const char* suffix, const char* option = nullptr) {
    return listed(out, prefix + suffix, outputWhat(suffix, option));
  };
  f.likelihoods = output("_finallikelihoods");
  f.origchars = output("_origchars");
  if (s.pkk_given) f.zprobs = output("_E-Cluster-memberships.txt", "-Pkk");
  if (s.K == -9) f.kselect = output("_kselect", "the K choice");
  if (s.U > 0) f.simulated = output("_hapsfrommodel.out", "-U");
  if (sampled) f.hapguess_switch = output("_hapguess_switch.out");
  if (s.sample_haps) f.sampled = output("_sampledHgivG.txt", "-s");
  if (s.print_phasedz) f.phasedz = output("_phasedz.txt", "-Pzs");
  if (s.i_esthapfreqs) f.freqs = output("_freqs", "-F");
  if (sampled && s.indiv_guess) f.hapguess_indiv = output("_hapguess_indiv.out", "-i");
  if (sampled && s.switch_files) {
    f.switchprobs = output("_switchprobs.txt", "-w");
    f.miss_switch = output("_miss-switch.txt", "-w");
  }
  if (error_model) f.errsummary = output("_LD-error_summary.txt", "-e");
  if (error_model && s.error_lderr_file) f.lderr = output("_lderr.all", "-ed");
  if (error_model && s.error_probs_file) f.errorprobs = output("_errorprobs.txt", "-ep");
  if (s.print_params) {
    f.params = kvParamFiles(prefix, error_model);
    for (const std::string* name : {&f.params.alpha, &f.params.theta, &f.params.r, &f.params.errors})
      if (!name->empty()) listed(out, *name, outputWhat(name->substr(prefix.size()), "-Pp"));
  }
  f.subpop = kvSubpopFiles(s, prefix);
  for (const std::string* name : {&f.subpop.freqs, &f.subpop.homozygosity, &f.subpop.pairs, &f.subpop.averages})
    if (!name->empty()) listed(out, *name, outputWhat(name->substr(prefix.size()), "-Xu"));
  if (s.imputation_on) {
    f.haplotypes = output("_haplotypes.out");
    if (s.H < 0) f.genotypes = output("_genotypes.out");
    if (s.i_printgtprobs) f.missinggt = output("_missinggt.txt", "-Pm");
    if (s.print_allgtprobs) f.allgtprobs = output("_allgtprobs.txt", "-Pa");
  }
  if (s.association) f.summary = output("_summary.txt", s.i_pheno_continuous ? "-y" : "-c");
  if (s.association_flag && s.i_pheno_continuous) f.bayes = output("_BF.txt", "-y");
  if (s.c_association_options == '1')
    f.lrt_imputation = listed(out, "logLRT_byimputation.txt", "the logLRT_byimputation.txt output of -a1");
  return f;
}

std::vector<KvPlannedFile> kvPerDiploidFiles(const KvSettings& s, const KvFilePlan& f, int64_t N) {
  std::vector<KvPlannedFile> files;
  for (int64_t i = 1; i <= N; ++i) {
    const long n = static_cast<long>(i);
    if (s.print_allzprobs)
      files.push_back({kvFormat("%s_allzprobs.txt_%ld", f.prefix.c_str(), n),
                       kvFormat("the _allzprobs.txt_%ld output of -Pza", n)});
    if (s.imputation_W && s.imputation_on)
      files.push_back({kvFormat("%s_E-Cluster-memberships.txt_%ld", f.prefix.c_str(), n),
                       kvFormat("the _E-Cluster-memberships.txt_%ld output of -W", n)});
  }
  return files;
}

namespace {

// The folder of a file name ("." without one) and its last part.
std::string folderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}
std::string lastOf(const std::string& name) { return name.substr(name.find_last_of('/') + 1); }

// The name a file is at: `name`, or where its symbolic links lead (the text
// of each read against the link's own folder), so that a link stays a link
// and the file it names is the one written. Sets `error` (ELOOP after 40
// links) when they cannot be followed.
std::string followLinks(const std::string& name, int& error) {
  error = 0;
  std::string at = name;
  for (int links = 0; links <= 40; ++links) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    char text[PATH_MAX];
    const ssize_t length = ::readlink(at.c_str(), text, sizeof text);
    if (length < 0 || length == static_cast<ssize_t>(sizeof text)) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return at;
    }
    std::string to(text, static_cast<size_t>(length));
    const size_t slash = at.find_last_of('/');
    if (!to.empty() && to[0] != '/' && slash != std::string::npos) to = at.substr(0, slash + 1) + to;
    at = to;
  }
  error = ELOOP;
  return at;
}

// A file as the checks compare it: a file that is there by its device and
// inode (`last` empty); one not there yet by its folder's and its last name.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string last;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino && last == o.last; }
};
struct FileIdHash {
  size_t operator()(const FileId& id) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(id.dev) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(id.ino)) ^
           std::hash<std::string>()(id.last);
  }
};

// False for what a run cannot lose: a folder, a device, a pipe, a name
// whose folder is missing.
bool identify(const std::string& name, FileId& id) {
  struct stat info;
  if (stat(name.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return false;
    id = {info.st_dev, info.st_ino, ""};
    return true;
  }
  int error = 0;
  const std::string target = followLinks(name, error);
  const std::string last = lastOf(target);
  if (error || last.empty() || last == "." || last == "..") return false;
  if (stat(folderOf(target).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  id = {info.st_dev, info.st_ino, last};
  return true;
}

// The limits of a name in `folder`: the longest last part its file system
// takes, and the longest path.
void checkNameLength(const std::string& shown, const std::string& name, const std::string& folder,
                     const char* names_of, const char* mark) {
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t length = lastOf(name).size();
  if (longest > 0 && length > static_cast<size_t>(longest))
    kvStop(1, "cannot open %s: its name is too long for %s (%zu bytes with \"%s\", at most %ld in %s)\n",
           shown.c_str(), names_of, length, mark, longest, folder.c_str());
  if (name.size() + 1 > PATH_MAX)
    kvStop(1, "cannot open %s: its path is too long for %s (%zu bytes with \"%s\", at most %d)\n", shown.c_str(),
           names_of, name.size(), mark, PATH_MAX - 1);
}

}  // namespace

void kvCheckFileClashes(const KvFilePlan& f, const std::vector<KvPlannedFile>& more) {
  std::unordered_map<FileId, std::vector<const KvPlannedFile*>, FileIdHash> inputs;
  std::unordered_map<FileId, const KvPlannedFile*, FileIdHash> outputs;
  FileId id;
  for (const KvPlannedFile& in : f.inputs)
    if (identify(in.name, id)) inputs[id].push_back(&in);
  FileId letters_in;
  const bool letters_read = !f.origchars_in.empty() && identify(f.origchars_in, letters_in);
  auto check = [&](const KvPlannedFile& out) {
    if (!identify(out.name, id)) return;
    if (const auto found = inputs.find(id); found != inputs.end())
      for (const KvPlannedFile* in : found->second) {
        // The allele letters read back from the output prefix.
        if (out.name == f.origchars && in->name == f.origchars_in && letters_read && letters_in == id) continue;
        kvStop(1, "output file %s is the input file %s (%s; %s)\n", out.name.c_str(), in->name.c_str(),
               out.what.c_str(), in->what.c_str());
      }
    const auto [entry, added] = outputs.emplace(id, &out);
    if (!added)
      kvStop(1, "output files %s and %s are one file (%s; %s)\n", entry->second->name.c_str(), out.name.c_str(),
             entry->second->what.c_str(), out.what.c_str());
  };
  for (const KvPlannedFile& out : f.outputs) check(out);
  for (const KvPlannedFile& out : more) check(out);
}

void kvCheckStartFileNames(const KvSettings& s, int64_t N) {
  // The longest start tag is the last start's.
  std::string tag = ".";
  tag += std::to_string(s.T - 1);
  const KvFilePlan last = kvPlanFiles(s, kvTemporaryName(s.c_outputprefix, tag));
  const std::string folder = folderOf(last.prefix);
  for (const KvStartFile& file : kvStartFiles(s, last, N))
    checkNameLength(kvShownName(file.name), file.name, folder, "the files of kelvane's random starts",
                    ".kelvane-<process>.<start>-");
}

std::vector<KvStartFile> kvStartFiles(const KvSettings& s, const KvFilePlan& f, int64_t N) {
  std::vector<KvStartFile> files;
  auto add = [&](const std::string& name, bool rewritten, bool created_before = false) {
    if (!name.empty()) files.push_back({name, rewritten, created_before});
  };
  add(f.lderr, false);
  if (s.T == 1) add(f.errorprobs, false, true);
  for (const std::string* name : {&f.params.alpha, &f.params.theta, &f.params.r, &f.params.errors}) add(*name, false);
  add(f.sampled, false, true);
  add(f.phasedz, false, true);
  add(f.simulated, false, true);
  add(f.zprobs, true);
  for (const std::string* name : {&f.subpop.freqs, &f.subpop.homozygosity, &f.subpop.pairs, &f.subpop.averages})
    add(*name, false);
  // -W rewrites its files at every start, -Pza appends.
  for (const KvPlannedFile& file : kvPerDiploidFiles(s, f, N))
    add(file.name, file.what.find("-W") != std::string::npos);
  return files;
}

KvStagedOutputs::~KvStagedOutputs() {
  for (const auto& [final_name, temporary] : files_) kvRemoveTemporary(temporary);
}

std::string KvStagedOutputs::stage(const std::string& name) {
  if (name.empty()) return name;
  std::lock_guard<std::mutex> guard(lock_);
  if (const auto found = staged_.find(name); found != staged_.end()) return found->second;
  // A link stays a link: the file it names is written, made where missing.
  int error = 0;
  const std::string target = followLinks(name, error);
  const std::string shown = target == name ? name : name + " -> " + target;
  if (error) kvStop(1, "cannot open %s (%s)\n", shown.c_str(), std::strerror(error));
  struct stat info;
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) kvStop(1, "cannot open %s (a folder)\n", shown.c_str());
    if (!S_ISREG(info.st_mode)) return staged_[name] = name;
  }
  // The temporary and the earlier file's kept name go beside the file: the
  // folder must take them, under names its file system and a path allow.
  const std::string folder = folderOf(target);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    kvStop(1, "cannot open %s (its folder %s: %s)\n", shown.c_str(), folder.c_str(), std::strerror(errno));
  // The kept name is the longer of the two by its tag.
  checkNameLength(shown, kvTemporaryName(target, "k"), folder,
                  "kelvane to write it under a temporary name and keep an earlier file under a second name",
                  ".kelvane-<process>k-");
  std::string temporary;
  for (int n = 0;; ++n) {
    if (n == kKvTemporaryTries)
      kvStop(1, "cannot open %s: the temporary names %s to %s are all taken\n", shown.c_str(),
             kvTemporaryName(target, "").c_str(), temporary.c_str());
    temporary = kvTemporaryName(target, "", n);
    const int made = kvCreateTemporary(temporary);
    if (made == 0) break;
    if (made != EEXIST)
      kvStop(1, "cannot open %s (its temporary name %s: %s)\n", shown.c_str(), temporary.c_str(), std::strerror(made));
  }
  files_.emplace_back(target, temporary);
  return staged_[name] = temporary;
}

KvFilePlan KvStagedOutputs::stage(const KvFilePlan& plan) {
  KvFilePlan out = plan;
  for (std::string* name :
       {&out.likelihoods, &out.origchars, &out.kselect, &out.hapguess_switch, &out.hapguess_indiv, &out.switchprobs,
        &out.miss_switch, &out.genotypes, &out.haplotypes, &out.missinggt, &out.allgtprobs, &out.simulated,
        &out.sampled, &out.phasedz, &out.freqs, &out.zprobs, &out.errsummary, &out.lderr, &out.errorprobs,
        &out.summary, &out.bayes, &out.lrt_imputation, &out.params.alpha, &out.params.theta, &out.params.r,
        &out.params.errors, &out.subpop.freqs, &out.subpop.homozygosity, &out.subpop.pairs, &out.subpop.averages})
    *name = stage(*name);
  for (KvPlannedFile& file : out.outputs) file.name = stage(file.name);
  return out;
}

namespace {

// Gives the earlier file `name` a second name, made exclusively (never over
// a name that is there): a hard link, or where the file system has none, the
// file moved aside (its name then missing until the new file is in place).
// False, with the last name tried and the error, when none can be made.
bool keepEarlier(const std::string& name, std::string& kept, bool& aside, int& error) {
  for (int n = 0; n < kKvTemporaryTries; ++n) {
    kept = kvTemporaryName(name, "k", n);
    if (::link(name.c_str(), kept.c_str()) == 0) {
      aside = false;
      return true;
    }
    error = errno;
    if (error == EEXIST) continue;
    if (error != EPERM && error != EXDEV && error != EMLINK && error != ENOTSUP && error != EOPNOTSUPP) return false;
    int moved = ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without the exclusive move: only over no name.
      struct stat info;
      if (lstat(kept.c_str(), &info) == 0) continue;
      moved = std::rename(name.c_str(), kept.c_str());
    }
    if (moved == 0) {
      aside = true;
      return true;
    }
    error = errno;
    if (error != EEXIST) return false;
  }
  error = EEXIST;
  return false;
}

std::string listOf(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

void KvStagedOutputs::commit() {
  // Without the lock: no thread stages any more (and the signals' lock,
  // which stage() takes inside this one, may be held to the end by now).
  struct Move {
    const std::string* final_name = nullptr;
    const std::string* temporary = nullptr;
    bool earlier = false;  // an earlier file (or link) is at the final name
    std::string kept;      // ... and its second name (empty: none made)
    bool aside = false;    // ... moved there rather than linked
    bool moved = false;    // the temporary is at the final name
  };
  std::vector<Move> moves;
  std::vector<const std::string*> unwritten;
  for (const auto& [final_name, temporary] : files_) {
    if (!kvTemporaryWritten(temporary)) {
      unwritten.push_back(&temporary);
      continue;
    }
    Move m;
    m.final_name = &final_name;
    m.temporary = &temporary;
    struct stat info;
    m.earlier = lstat(final_name.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
    moves.push_back(m);
  }
  // Every earlier file gets its second name before the first move, so that
  // a move that fails puts them all back; when one cannot be made, nothing
  // moves.
  for (Move& m : moves) {
    if (!m.earlier) continue;
    std::string tried;
    int error = 0;
    if (keepEarlier(*m.final_name, tried, m.aside, error)) {
      m.kept = tried;
      continue;
    }
    std::vector<std::string> aside;
    for (const Move& made : moves) {
      if (made.kept.empty()) continue;
      if (!made.aside) ::unlink(made.kept.c_str());
      else if (std::rename(made.kept.c_str(), made.final_name->c_str()) != 0) aside.push_back(made.kept);
    }
    const std::string outcome =
        aside.empty() ? "no output was replaced: the earlier files are as they were\n"
                      : "no output was replaced; earlier files kept under other names: " + listOf(aside) +
                            "\nevery other output is as it was before this run\n";
    kvStop(1, "cannot write %s: its earlier file cannot be kept under a second name while the new one moves in "
              "(%s: %s)\n%s",
           m.final_name->c_str(), tried.c_str(), std::strerror(error), outcome.c_str());
  }
  size_t failed = moves.size();
  int error = 0;
  for (size_t k = 0; k < moves.size(); ++k) {
    Move& m = moves[k];
    if (std::rename(m.temporary->c_str(), m.final_name->c_str()) != 0) {
      error = errno;
      failed = k;
      break;
    }
    m.moved = true;
    kvForgetTemporary(*m.temporary);
  }
  if (failed == moves.size()) {
    for (const Move& m : moves)
      if (!m.kept.empty()) ::unlink(m.kept.c_str());
    for (const std::string* temporary : unwritten) kvRemoveTemporary(*temporary);
    files_.clear();
    staged_.clear();
    return;
  }
  // A move failed: the earlier files go back, the new ones without an
  // earlier file go. What cannot be undone is said.
  std::vector<std::string> still_new, earlier_aside;
  for (const Move& m : moves) {
    const bool kept = !m.kept.empty();
    if (!m.moved) {
      if (m.aside && std::rename(m.kept.c_str(), m.final_name->c_str()) != 0) earlier_aside.push_back(m.kept);
      // The second link of a file left in place.
      if (kept && !m.aside) ::unlink(m.kept.c_str());
    } else if (!m.earlier) {
      if (::unlink(m.final_name->c_str()) != 0) still_new.push_back(*m.final_name);
    } else if (!kept || std::rename(m.kept.c_str(), m.final_name->c_str()) != 0) {
      still_new.push_back(*m.final_name);
      if (kept) earlier_aside.push_back(m.kept);
    }
  }
  std::string outcome = "no output was replaced: the earlier files are as they were\n";
  if (!still_new.empty() || !earlier_aside.empty()) {
    outcome.clear();
    if (!still_new.empty()) outcome += "outputs of this run (their earlier files could not be put back): " +
                                       listOf(still_new) + "\n";
    if (!earlier_aside.empty()) outcome += "earlier files kept under other names: " + listOf(earlier_aside) + "\n";
    outcome += "every other output is as it was before this run\n";
  }
  kvStop(1, "cannot write %s: %s\n%s", moves[failed].final_name->c_str(), std::strerror(error), outcome.c_str());
}
