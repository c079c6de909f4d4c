#include "kv_plan.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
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

// Where a name leads: the name the file is at, with no symbolic link on the
// way (the name itself when it holds none), or that it is to be opened as
// it is, or why it may not be followed.
struct LinkTarget {
  std::string path;
  // A link on /proc (/dev/stdout -> /proc/self/fd/1, /dev/fd/3) names an
  // open descriptor, and its text ("pipe:[N]", "/x/gone (deleted)") is no
  // path: the name itself is opened, and the kernel finds the file.
  bool direct = false;
  std::string refusal;  // the message, when a link on the way is not followed
};

// The parts of a path between its slashes.
std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::string joined(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  return folder.back() == '/' ? folder + part : folder + "/" + part;
}

// The symbolic links the kernel follows on one path at most.
constexpr int kMaxLinks = 40;

// Follows `name` part by part as the kernel does, every symbolic link on the
// way read against the folder that holds it, and with the kernel's rule for
// shared folders applied whatever the system sets (fs.protected_symlinks):
// in a folder that is sticky and writable by others, a link is followed only
// when it belongs to the caller or to the folder's owner. A loop or more
// than 40 links on the way cannot be followed. What follows a part that is
// not there is kept as it is written.
LinkTarget followLinks(const std::string& name) {
  LinkTarget target;
  std::string done = !name.empty() && name[0] == '/' ? "/" : "";
  std::vector<std::string> rest = partsOf(name);
  std::reverse(rest.begin(), rest.end());  // the next part last
  int links = 0;
  while (!rest.empty()) {
    const std::string at = joined(done, rest.back());
    rest.pop_back();
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      // Missing (a file to make) or out of reach: the rest as written.
      done = at;
      for (auto part = rest.rbegin(); part != rest.rend(); ++part) done = joined(done, *part);
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = at;
      continue;
    }
    const std::string folder = done.empty() ? "." : done;
    struct statfs system;
    if (statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
      target.direct = true;
      return target;
    }
    if (++links > kMaxLinks) {
      target.refusal = kvFormat("cannot open %s: more than %d symbolic links on the way, or a loop (%s)\n",
                                name.c_str(), kMaxLinks, std::strerror(ELOOP));
      return target;
    }
    struct stat holder;
    const mode_t shared = S_ISVTX | S_IWOTH;
    if (stat(folder.c_str(), &holder) == 0 && (holder.st_mode & shared) == shared && info.st_uid != geteuid() &&
        info.st_uid != holder.st_uid) {
      target.refusal = kvFormat("cannot open %s: the symbolic link %s is in a shared folder (%s: sticky, writable "
                                "by all) and belongs to another user (uid %lu): kelvane does not follow it\n",
                                name.c_str(), at.c_str(), folder.c_str(), static_cast<unsigned long>(info.st_uid));
      return target;
    }
    char text[PATH_MAX];
    const ssize_t length = ::readlink(at.c_str(), text, sizeof text);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof text)) {
      const int error = length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG;
      target.refusal = kvFormat("cannot open %s (the symbolic link %s: %s)\n", name.c_str(), at.c_str(),
                                std::strerror(error));
      return target;
    }
    const std::string to(text, static_cast<size_t>(length));
    if (to[0] == '/') done.assign(1, '/');
    std::vector<std::string> parts = partsOf(to);
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  target.path = links > 0 ? done : name;
  return target;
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
  const LinkTarget target = followLinks(name);
  const std::string last = lastOf(target.path);
  if (target.direct || !target.refusal.empty() || last.empty() || last == "." || last == "..") return false;
  if (stat(folderOf(target.path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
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
  const LinkTarget link = followLinks(name);
  if (!link.refusal.empty()) kvStop(1, "%s", link.refusal.c_str());
  // A socket cannot be opened by a name: refused now, not after the run.
  struct stat info;
  if (stat(name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
    kvStop(1, "cannot open %s (a socket, which cannot be opened as a file)\n", name.c_str());
  if (link.direct) return staged_[name] = name;
  const std::string& target = link.path;
  const std::string shown = target == name ? name : name + " -> " + target;
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) kvStop(1, "cannot open %s (a folder)\n", shown.c_str());
    if (!S_ISREG(info.st_mode)) return staged_[name] = name;
    // The move would replace a file the caller could not write in place
    // (read-only, or another user's): it is left as it is.
    const int error = faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (error == EACCES || error == EPERM || error == EROFS)
      kvStop(1, "cannot open %s: the file there cannot be written by this user (%s), and is left as it is\n",
             shown.c_str(), std::strerror(error));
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
  // Only a file the run wrote moves into place: a temporary whose name now
  // holds another file or a link (put there by someone who may write its
  // folder) stops the run before any move, and again just before its own.
  auto replaced = [](const std::string& temporary) {
    return "its temporary file " + temporary +
           " is no longer the one kelvane wrote (another file or a link was put at its name)";
  };
  for (const Move& m : moves)
    if (!kvTemporaryIsOwn(*m.temporary))
      kvStop(1, "cannot write %s: %s\nno output was replaced: the earlier files are as they were\n",
             m.final_name->c_str(), replaced(*m.temporary).c_str());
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
  std::string reason;
  for (size_t k = 0; k < moves.size(); ++k) {
    Move& m = moves[k];
    if (!kvTemporaryIsOwn(*m.temporary)) {
      reason = replaced(*m.temporary);
      failed = k;
      break;
    }
    if (std::rename(m.temporary->c_str(), m.final_name->c_str()) != 0) {
      reason = std::strerror(errno);
      failed = k;
      break;
    }
    m.moved = true;
    // What was put at the temporary's name between the check and the move
    // went in its place: it is taken out again with the moves before it.
    const bool own = kvTemporaryIsOwn(*m.temporary, *m.final_name);
    kvForgetTemporary(*m.temporary);
    if (!own) {
      reason = replaced(*m.temporary);
      failed = k;
      break;
    }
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
  kvStop(1, "cannot write %s: %s\n%s", moves[failed].final_name->c_str(), reason.c_str(), outcome.c_str());
}
