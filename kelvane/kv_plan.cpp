#include "kv_plan.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "kv_screen.h"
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
  // A descriptor of the process the name reaches (/dev/stdout ->
  // /proc/self/fd/1, /dev/fd/3, /proc/<pid>/fd/N), or -1: its file is
  // written through that descriptor, never opened again by name.
  int descriptor = -1;
  // The last link on the way is one on /proc whose text is no path (a link
  // in the folder of another process's descriptors) and that opens a file
  // with no name in reach (a pipe, a socket, a removed file): the name
  // itself is opened, and the kernel finds the file.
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

// The inode of the root of a proc file system.
constexpr ino_t kProcRoot = 1;

// Whether `folder` is on a proc file system, and whether it is its root.
bool onProc(const std::string& folder, bool& root) {
  struct statfs system;
  struct stat info;
  if (statfs(folder.c_str(), &system) != 0 || system.f_type != PROC_SUPER_MAGIC) return false;
  root = stat(folder.c_str(), &info) == 0 && info.st_ino == kProcRoot;
  return true;
}

// Whether `link`, a link in the folder `folder` on /proc, is one of this
// process's descriptors (<proc>/<pid>/fd/N, or its thread's
// <proc>/<pid>/task/<tid>/fd/N: the threads share them), and which.
bool ownDescriptor(const std::string& folder, const std::string& link, int& number) {
  int64_t n = 0;
  if (lastOf(folder) != "fd" || link.empty() || link[0] == '+' || !kvParseInt(link, 0, INT_MAX, n)) return false;
  std::string process = folderOf(folder);
  if (lastOf(folderOf(process)) == "task") process = folderOf(folderOf(process));
  bool root = false;
  if (lastOf(process) != std::to_string(::getpid()) || !onProc(folderOf(process), root) || !root) return false;
  number = static_cast<int>(n);
  return true;
}

// Where a link on /proc whose text is no path leads (/proc/self/cwd,
// /proc/<pid>/root, /proc/<pid>/fd/N): the name of the file it opens, read
// from the descriptor the kernel gives for it (the name it was reached by,
// with no link on the way), when that name still reaches that file; `path`
// empty where none does (a pipe, a socket, a removed file or folder, one
// out of this process's root). False, with the error, when it cannot be
// opened.
bool openedName(const std::string& link, std::string& path, bool& folder, int& error) {
  path.clear();
  const KvDescriptor fd(::open(link.c_str(), O_PATH | O_CLOEXEC));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    error = errno;
    return false;
  }
  folder = S_ISDIR(info.st_mode);
  if (!folder && !S_ISREG(info.st_mode)) return true;
  char text[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), text, sizeof text);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof text) || text[0] != '/') return true;
  const std::string opened(text, static_cast<size_t>(length));
  struct stat there;
  if (lstat(opened.c_str(), &there) == 0 && there.st_dev == info.st_dev && there.st_ino == info.st_ino &&
      (there.st_mode & S_IFMT) == (info.st_mode & S_IFMT))
    path = opened;
  return true;
}

// Follows `name` part by part as the kernel does, every symbolic link on the
// way read against the folder that holds it, and with the kernel's rule for
// shared folders applied whatever the system sets (fs.protected_symlinks):
// in a folder that is sticky and writable by others, a link is followed only
// when it belongs to the caller or to the folder's owner. A loop or more
// than 40 links on the way cannot be followed. What follows a part that is
// not there is kept as it is written. On /proc, the links of its root
// (self, thread-self) are followed as any link, so that the descriptor a
// name reaches is read from the path (the folder of this process's
// descriptors and the link's name), never guessed from the file it leads to:
// two descriptors of one file may have offsets and modes of their own. Its
// other links, whose text is no path, are followed by what they open (the
// name of that file or folder, openedName), and the rest of the name from
// there by the same rules: one of this process's descriptors with nothing
// after it is that descriptor; a folder with no name in reach (under a
// folder this user cannot search, out of this process's root) and more
// after it is reached through the link itself, which the kernel follows on
// every call.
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
      int number = -1;
      bool proc_root = false;
      if (rest.empty() && onProc(done.empty() ? "." : done, proc_root) && ownDescriptor(done, lastOf(at), number)) {
        target.refusal = kvFormat("cannot open %s: descriptor %d is not open\n", name.c_str(), number);
        return target;
      }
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
    auto refused = [&](int error) {
      target.refusal = kvFormat("cannot open %s (the symbolic link %s: %s)\n", name.c_str(), at.c_str(),
                                std::strerror(error));
      return target;
    };
    bool proc_root = false;
    const bool on_proc = onProc(folder, proc_root) && !proc_root;
    if (on_proc && rest.empty() && ownDescriptor(folder, lastOf(at), target.descriptor)) return target;
    if (++links > kMaxLinks) {
      target.refusal = kvFormat("cannot open %s: more than %d symbolic links on the way, or a loop (%s)\n",
                                name.c_str(), kMaxLinks, std::strerror(ELOOP));
      return target;
    }
    if (on_proc) {
      std::string opened;
      bool is_folder = false;
      int error = 0;
      if (!openedName(at, opened, is_folder, error)) return refused(error);
      if (opened.empty() && rest.empty()) {
        target.direct = true;
        return target;
      }
      if (!is_folder && !rest.empty()) return refused(ENOTDIR);
      // A folder no name in reach leads to (one under a folder this user
      // cannot search, one out of this process's root) is reached through
      // the link itself, which the kernel follows on every call.
      done = opened.empty() ? at : opened;
      continue;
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
    if (length <= 0 || length == static_cast<ssize_t>(sizeof text))
      return refused(length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG);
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

namespace {

// Where the temporary of an output on one of the process's descriptors goes:
// beside the name as given, with the run's other outputs; a name that is a
// descriptor's own (/dev/fd/3) has it in the working folder, as no file can
// be made on /proc.
std::string besideStream(const std::string& name) {
  bool proc_root = false;
  return onProc(folderOf(name), proc_root) ? lastOf(name) : name;
}

// What staging the output `name` makes and holds: the folder its temporary
// is made in (empty where it is written as it is, or refused), whether an
// earlier file is there to keep while the new one moves in, and whether it
// goes into a descriptor of the process (its duplicate held too).
struct Staging {
  std::string folder;
  bool earlier = false;
  bool stream = false;
};

Staging stagingOf(const std::string& name) {
  Staging staging;
  const LinkTarget link = followLinks(name);
  if (!link.refusal.empty() || link.direct) return staging;
  if (link.descriptor >= 0) {
    staging.folder = folderOf(besideStream(name));
    staging.stream = true;
    return staging;
  }
  struct stat info;
  staging.earlier = stat(link.path.c_str(), &info) == 0;
  if (staging.earlier && !S_ISREG(info.st_mode)) return staging;
  staging.folder = folderOf(link.path);
  return staging;
}

}  // namespace

void kvCheckHeldFiles(const KvFilePlan& plan, const std::vector<KvPlannedFile>& more,
                      const std::vector<KvStartFile>& start_files, int64_t starts) {
  int64_t temporaries = 0, earlier = 0, streams = 0;
  std::vector<std::string> folders;
  auto folder = [&](const std::string& name) {
    if (std::find(folders.begin(), folders.end(), name) == folders.end()) folders.push_back(name);
  };
  for (const auto* list : {&plan.outputs, &more})
    for (const KvPlannedFile& out : *list) {
      const Staging staging = stagingOf(out.name);
      if (staging.folder.empty()) continue;
      ++temporaries;
      earlier += staging.earlier;
      streams += staging.stream;
      folder(staging.folder);
    }
  if (starts > 0 && !start_files.empty()) {
    temporaries += starts * static_cast<int64_t>(start_files.size());
    folder(folderOf(plan.prefix));
  }
  const int64_t need = temporaries + earlier + streams;
  const KvHeldBudget budget = kvHeldBudget();
  if (need <= budget.held) return;
  for (const std::string& at : folders) {
    const std::string why = kvNoLastingHandle(at);
    if (why.empty()) continue;
    const std::string streamed =
        streams > 0 ? kvFormat(", %ld descriptors that take outputs", static_cast<long>(streams)) : "";
    kvStop(1, "the descriptor limit is too low for this run: kelvane holds a descriptor on each of its temporary files "
              "and on each earlier output it keeps while the new ones move in, %ld here (%ld temporary files, %ld "
              "earlier files%s), and may hold %ld: %s; the folder %s gives no lasting handle to know the others by "
              "(%s). A higher limit (ulimit -n) lets the run go on\n",
           static_cast<long>(need), static_cast<long>(temporaries), static_cast<long>(earlier), streamed.c_str(),
           budget.held, budget.shown().c_str(), at.c_str(), why.c_str());
  }
}

namespace {

// Whether the caller may act as the owner of any file (CAP_FOWNER: root, as
// a rule), which the rule of a sticky folder lets replace any file there.
bool mayActAsAnyOwner() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// A temporary for the output `shown`, made now and exclusively as `beside`
// with kelvane's mark (another name where the first is taken). Its folder
// must take new files, under names its file system and a path allow, with
// `keeps` the second name of an earlier file too (the longer, by its tag).
std::string makeStagedTemporary(const std::string& shown, const std::string& beside, bool keeps) {
  const std::string folder = folderOf(beside);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    kvStop(1, "cannot open %s (its folder %s: %s)\n", shown.c_str(), folder.c_str(), std::strerror(errno));
  if (keeps)
    checkNameLength(shown, kvTemporaryName(beside, "k"), folder,
                    "kelvane to write it under a temporary name and keep an earlier file under a second name",
                    ".kelvane-<process>k-");
  else
    checkNameLength(shown, kvTemporaryName(beside, ""), folder, "kelvane to write it under a temporary name",
                    ".kelvane-<process>-");
  std::string temporary;
  for (int n = 0;; ++n) {
    if (n == kKvTemporaryTries)
      kvStop(1, "cannot open %s: the temporary names %s to %s are all taken\n", shown.c_str(),
             kvTemporaryName(beside, "").c_str(), temporary.c_str());
    temporary = kvTemporaryName(beside, "", n);
    const int made = kvCreateTemporary(temporary);
    if (made == 0) return temporary;
    if (made != EEXIST)
      kvStop(1, "cannot open %s (its temporary name %s: %s)\n", shown.c_str(), temporary.c_str(), std::strerror(made));
  }
}

std::string descriptorName(int number) {
  if (number == 1) return "standard output";
  if (number == 2) return "standard error";
  return "descriptor " + std::to_string(number);
}

}  // namespace

KvStagedOutputs::~KvStagedOutputs() {
  for (const auto& [final_name, temporary] : files_) kvRemoveTemporary(temporary);
  for (const Stream& stream : streams_) kvRemoveTemporary(stream.temporary);
}

std::string KvStagedOutputs::stage(const std::string& name) {
  if (name.empty()) return name;
  std::lock_guard<std::mutex> guard(lock_);
  if (const auto found = staged_.find(name); found != staged_.end()) return found->second;
  // A link stays a link: the file it names is written, made where missing.
  const LinkTarget link = followLinks(name);
  if (!link.refusal.empty()) kvStop(1, "%s", link.refusal.c_str());
  if (link.descriptor >= 0) return staged_[name] = stageStream(name, link.descriptor);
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
    // In a sticky folder (/tmp) only the file's owner, the folder's owner or
    // one who may act as any owner may replace or remove a file, whoever
    // may write it: the move would fail after the run's work, leaving the
    // earlier file's second name, which the caller could not remove.
    const std::string folder = folderOf(target);
    struct stat holder;
    if (stat(folder.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) && info.st_uid != geteuid() &&
        holder.st_uid != geteuid() && !mayActAsAnyOwner())
      kvStop(1, "cannot open %s: the file there belongs to another user (uid %lu), in a sticky folder (%s) that is "
                "not this user's either: only the file's owner, the folder's owner or root may replace it there, and "
                "it is left as it is\n",
             shown.c_str(), static_cast<unsigned long>(info.st_uid), folder.c_str());
  }
  const std::string temporary = makeStagedTemporary(shown, target, true);
  files_.emplace_back(target, temporary);
  return staged_[name] = temporary;
}

std::string KvStagedOutputs::stageStream(const std::string& name, int number) {
  const std::string shown = name + " (" + descriptorName(number) + ")";
  // A descriptor of the process's own (a duplicate of another output's,
  // an input being read) closes when it runs another program: those it was
  // given do not.
  const int flags = fcntl(number, F_GETFD);
  if (flags < 0) kvStop(1, "cannot open %s: %s\n", shown.c_str(), std::strerror(errno));
  if (flags & FD_CLOEXEC) kvStop(1, "cannot open %s: kelvane opened that descriptor itself\n", shown.c_str());
  const int status = fcntl(number, F_GETFL);
  struct stat info;
  if (status < 0 || fstat(number, &info) != 0) kvStop(1, "cannot open %s: %s\n", shown.c_str(), std::strerror(errno));
  if (S_ISDIR(info.st_mode)) kvStop(1, "cannot open %s (a folder)\n", shown.c_str());
  if ((status & O_ACCMODE) == O_RDONLY)
    kvStop(1, "cannot open %s: the descriptor is open for reading only\n", shown.c_str());
  KvDescriptor fd = KvDescriptor::held(fcntl(number, F_DUPFD_CLOEXEC, 3));
  if (fd.get() < 0) kvStop(1, "cannot open %s (%s)\n", shown.c_str(), std::strerror(errno));
  const std::string temporary = makeStagedTemporary(shown, besideStream(name), false);
  streams_.push_back(Stream{name, temporary, number, std::move(fd), info.st_dev, info.st_ino});
  return temporary;
}

bool KvStagedOutputs::carries(int fd, const std::vector<KvPlannedFile>& unstaged) const {
  // A terminal carries nothing: there the text and the output share the
  // screen, not a file, and the messages stay in sight.
  if (isatty(fd)) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  for (const KvPlannedFile& file : unstaged) {
    const LinkTarget link = followLinks(file.name);
    struct stat there;
    if (link.refusal.empty() && link.descriptor >= 0 && fstat(link.descriptor, &there) == 0 &&
        there.st_dev == info.st_dev && there.st_ino == info.st_ino)
      return true;
  }
  std::lock_guard<std::mutex> guard(lock_);
  for (const Stream& stream : streams_)
    if (stream.dev == info.st_dev && stream.ino == info.st_ino) return true;
  return false;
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

// Whether anything is at `name` (a link there not followed).
bool present(const std::string& name) {
  struct stat info;
  return lstat(name.c_str(), &info) == 0;
}

// Moves `from` to `to` over nothing there (on a file system without the
// exclusive move, only while nothing is there). 0, or the error.
int moveOverNothing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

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
    error = moveOverNothing(name, kept);
    if (error == 0) {
      aside = true;
      return true;
    }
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

// One output's move: its final name and temporary, the earlier file at the
// final name (kept under a second name while the outputs move), and what
// the move put at the final name.
struct Move {
  const std::string* final_name = nullptr;
  const std::string* temporary = nullptr;
  KvFileId earlier;    // the earlier file (or link) at the final name, as looked at before the moves
  std::string kept;    // its second name (empty: none made)
  bool aside = false;  // moved there rather than linked
  bool moved = false;  // the temporary was moved to the final name
  KvFileId output;     // what that move put there
};

std::string systemError(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// Removes the second name of an earlier file, only while it holds that file.
// What it leaves behind, for a message ("" when nothing).
std::string removeSecondName(const Move& m) {
  if (!m.earlier.isAt(m.kept)) {
    if (!present(m.kept)) return "";
    return "the name " + m.kept + ", where kelvane kept the earlier file of " + *m.final_name + ", " +
           kvNoLongerOwn(m.kept, "kept") + ": left as it is";
  }
  if (::unlink(m.kept.c_str()) == 0 || errno == ENOENT) return "";
  return "the name " + m.kept + ", a second name of the earlier file of " + *m.final_name +
         ", cannot be removed" + systemError(errno);
}

// What the final name of a move holds that is not its earlier file, as
// looked at now, for a message.
std::string holdingNow(const Move& m) {
  if (m.moved && m.output.isAt(*m.final_name)) return "this run's output";
  if (!present(*m.final_name)) return "nothing";
  return "another file or a link, not this run's";
}

// Puts an earlier file back at its final name from its second name, only
// while that name still holds it: over the run's output there, or over
// nothing where the file was moved aside. What the final name holds when
// not the earlier file, for a message ("" when put back).
std::string putBack(const Move& m) {
  const std::string& name = *m.final_name;
  const std::string now = holdingNow(m);
  if (!m.earlier.isAt(m.kept))
    return now + ": its earlier file's second name " + m.kept + " " + kvNoLongerOwn(m.kept, "kept") +
           (present(m.kept) ? ", and is left as it is" : "");
  const int error = m.moved ? (std::rename(m.kept.c_str(), name.c_str()) == 0 ? 0 : errno) : moveOverNothing(m.kept, name);
  if (error != 0) return now + "; its earlier file is kept as " + m.kept + systemError(error);
  if (m.earlier.isAt(name)) return "";
  // Another file was put at the second name between its look and its move:
  // taken out again, back to that name, or where another is there by now,
  // removed (while the final name still holds it).
  const std::string put = "another file or a link was put at its earlier file's second name " + m.kept +
                          " as it was put back";
  const KvFileId intruder = KvFileId::at(name);
  const int out = moveOverNothing(name, m.kept);
  if (out == 0) return "nothing: " + put + ", and is left there";
  if (intruder.isAt(name) && ::unlink(name.c_str()) == 0) return "nothing: " + put + ", and is removed";
  return put + " and is there now (it cannot be taken out" + systemError(out) + ")";
}

// What a run whose moves failed leaves not as it was: output names that do
// not hold their earlier files ("NAME: what it holds"), and names of the
// run's own left behind.
struct Undone {
  std::string outputs, left;
};

// Takes back one move of a run whose moves failed (or undoes a second name
// made before them): the earlier file back at its final name, the run's
// output removed where there was none. What is not as it was goes into
// `undone`.
void undo(const Move& m, Undone& undone) {
  const std::string& name = *m.final_name;
  auto output = [&](const std::string& holds_now) {
    if (!holds_now.empty()) undone.outputs += name + ": " + holds_now + "\n";
  };
  if (!m.kept.empty() && (m.moved || m.aside)) return output(putBack(m));
  // An earlier file that never left its name: its second name goes, unless
  // the final name no longer holds it (put there meanwhile), where the
  // second name is the one it has left.
  if (m.earlier.known() && !m.earlier.isAt(name)) {
    const std::string now = present(name) ? "another file or a link, put there during this run, left as it is"
                                          : "nothing: its earlier file was taken from it during this run";
    const bool kept = !m.kept.empty() && m.earlier.isAt(m.kept);
    return output(now + (kept ? "; its earlier file is kept as " + m.kept : ""));
  }
  if (!m.kept.empty()) {
    if (const std::string left = removeSecondName(m); !left.empty()) undone.left += left + "\n";
    return;
  }
  if (!m.moved) return;
  // No earlier file: the run's output goes.
  if (!m.output.isAt(name))
    return output(present(name) ? "another file or a link, put there after this run's output, left as it is" : "");
  if (::unlink(name.c_str()) != 0 && errno != ENOENT)
    output("this run's output, which cannot be removed" + systemError(errno));
}

// The end of the message of a run whose outputs were not all moved.
std::string outcomeOf(const std::vector<Move>& moves) {
  Undone undone;
  for (const Move& m : moves) undo(m, undone);
  const std::string outputs = undone.outputs.empty()
                                  ? "no output was replaced: the earlier files are as they were\n"
                                  : "not every output could be put back as it was:\n" + undone.outputs +
                                        "every other output is as it was before this run\n";
  return outputs + undone.left;
}

}  // namespace

void KvStagedOutputs::commit() {
  // Without the lock: no thread stages any more (and the signals' lock,
  // which stage() takes inside this one, may be held to the end by now).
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
    if (lstat(final_name.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
      m.earlier = KvFileId::at(final_name);
    if (m.earlier.known() && !m.earlier.told())
      kvStop(1, "cannot write %s: kelvane cannot keep track of its earlier file while the new one moves in: %s\nno "
                "output was replaced: the earlier files are as they were\n",
             final_name.c_str(), m.earlier.whyUntold().c_str());
    moves.push_back(m);
  }
  // Only a file the run wrote moves into place (or goes into a stream): a
  // temporary whose name now holds another file or a link (put there by
  // someone who may write its folder), or nothing, stops the run before any
  // move, and again just before its own (or its copy).
  auto notOwn = [](const std::string& temporary) {
    return "its temporary file " + temporary + " " + kvNoLongerOwn(temporary, "wrote");
  };
  for (const Move& m : moves)
    if (!kvTemporaryIsOwn(*m.temporary))
      kvStop(1, "cannot write %s: %s\nno output was replaced: the earlier files are as they were\n",
             m.final_name->c_str(), notOwn(*m.temporary).c_str());
  // Every earlier file gets its second name before the first move, so that
  // a move that fails puts them all back; when one cannot be made, or does
  // not hold the file that was there, nothing moves.
  for (Move& m : moves) {
    if (!m.earlier.known()) continue;
    std::string tried;
    int error = 0;
    const bool made = keepEarlier(*m.final_name, tried, m.aside, error);
    if (made) m.kept = tried;
    if (made && m.earlier.isAt(m.kept)) continue;
    const std::string why = made ? m.kept + ": not the file that was at " + *m.final_name +
                                       " (another file or a link was put there meanwhile)"
                                 : tried + ": " + std::strerror(error);
    kvStop(1, "cannot write %s: its earlier file cannot be kept under a second name while the new one moves in (%s)\n%s",
           m.final_name->c_str(), why.c_str(), outcomeOf(moves).c_str());
  }
  if (pause_) pause_();
  // The outputs on descriptors go out after the moves, which cannot be
  // taken back then: each is checked before the first.
  for (const Stream& stream : streams_)
    if (kvTemporaryWritten(stream.temporary) && !kvTemporaryIsOwn(stream.temporary))
      kvStop(1, "cannot write %s: %s\n%s", stream.name.c_str(), notOwn(stream.temporary).c_str(),
             outcomeOf(moves).c_str());
  size_t failed = moves.size();
  std::string reason;
  for (size_t k = 0; k < moves.size(); ++k) {
    Move& m = moves[k];
    if (!kvTemporaryIsOwn(*m.temporary)) {
      reason = notOwn(*m.temporary);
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
    m.output = kvTemporaryId(*m.temporary);
    kvForgetTemporary(*m.temporary);
    if (!m.output.isAt(*m.final_name)) {
      m.output = KvFileId::at(*m.final_name);
      reason = "its temporary file " + *m.temporary +
               " is no longer the one kelvane wrote (another file or a link was put at its name)";
      failed = k;
      break;
    }
  }
  if (failed < moves.size())
    kvStop(1, "cannot write %s: %s\n%s", moves[failed].final_name->c_str(), reason.c_str(), outcomeOf(moves).c_str());
  // Every output is in place: the second names go (those still holding
  // their earlier files); what cannot go is named.
  for (const Move& m : moves)
    if (!m.kept.empty())
      if (const std::string left = removeSecondName(m); !left.empty()) std::fprintf(stderr, "warning: %s\n", left.c_str());
  for (const std::string* temporary : unwritten) kvRemoveTemporary(*temporary);
  files_.clear();
  writeStreams();
  staged_.clear();
}

void KvStagedOutputs::writeStreams() {
  bool begun = false;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const Stream& stream = streams_[i];
    if (!kvTemporaryWritten(stream.temporary)) {
      kvRemoveTemporary(stream.temporary);
      continue;
    }
    // A fault from now on stays out of the streams that carry outputs.
    if (!begun) kvScreenOutputsBegin();
    begun = true;
    int error = 0;
    std::string fault;
    try {
      error = kvCopyToDescriptor(stream.temporary, stream.fd.get());
    } catch (const KvExit& e) {
      fault = e.message;
    }
    kvRemoveTemporary(stream.temporary);
    if (error == 0 && fault.empty()) continue;
    if (fault.empty())
      fault = kvFormat("cannot write %s (%s: %s)\n", stream.name.c_str(), descriptorName(stream.number).c_str(),
                       std::strerror(error));
    std::vector<std::string> unwritten;
    for (size_t j = i + 1; j < streams_.size(); ++j)
      if (kvTemporaryWritten(streams_[j].temporary)) unwritten.push_back(streams_[j].name);
    kvStop(1, "%sthe output files are in place%s\n", fault.c_str(),
           unwritten.empty() ? "" : ("; not written either: " + listOf(unwritten)).c_str());
  }
  streams_.clear();
}
