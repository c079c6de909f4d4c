#include "kv_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv_common.h"
#include "kv_settings.h"

namespace {

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Adds `name` to `list` when the file is on; returns it.
const std::string& listed(std::vector<std::string>& list, const std::string& name) {
  if (!name.empty()) list.push_back(name);
  return name;
}

}  // namespace

KvFilePlan kvPlanFiles(const KvSettings& s, const std::string& prefix) {
  KvFilePlan f;
  f.prefix = prefix;
  const bool error_model = s.error_code > 0;
  const bool sampled = s.H >= 0;

  std::vector<std::string>& in = f.inputs;
  in.push_back(s.genotype_file);
  if (s.known_haps) in.push_back(s.hap_file);
  if (s.subpop_labels) in.push_back(s.subpop_file);
  if (s.seeds_from_file) in.push_back("seeds2read.txt");
  if (s.summary_labels && !s.summary_file.empty()) in.push_back(s.summary_file);
  if (s.read_eparams) f.eparams_in = listed(in, s.c_inputprefix + "_eparams.txt");
  if (s.S < 0) {
    f.earlier = kvParamFiles(s.c_inputprefix, false);
    for (const std::string* name : {&f.earlier.alpha, &f.earlier.theta, &f.earlier.r}) in.push_back(*name);
    f.origchars_in = listed(in, s.c_inputprefix + "_origchars");
  }
  if (error_model && s.have_file_errsites)
    f.errsites = listed(in, s.errsite_file.empty() ? c_subpopfile_def : s.errsite_file);
  if (s.association) in.push_back(s.phenotype_file);
  if (s.assoc_loci_given)
    f.assoc_loci = listed(in, s.assoc_loci_file.empty() ? c_subpopfile_def : s.assoc_loci_file);

  std::vector<std::string>& out = f.outputs;
  f.likelihoods = listed(out, prefix + "_finallikelihoods");
  f.origchars = listed(out, prefix + "_origchars");
  if (s.pkk_given) f.zprobs = listed(out, prefix + "_E-Cluster-memberships.txt");
  if (s.K == -9) f.kselect = listed(out, prefix + "_kselect");
  if (s.U > 0) f.simulated = listed(out, prefix + "_hapsfrommodel.out");
  if (sampled) f.hapguess_switch = listed(out, prefix + "_hapguess_switch.out");
  if (s.sample_haps) f.sampled = listed(out, prefix + "_sampledHgivG.txt");
  if (s.print_phasedz) f.phasedz = listed(out, prefix + "_phasedz.txt");
  if (s.i_esthapfreqs) f.freqs = listed(out, prefix + "_freqs");
  if (sampled && s.indiv_guess) f.hapguess_indiv = listed(out, prefix + "_hapguess_indiv.out");
  if (sampled && s.switch_files) {
    f.switchprobs = listed(out, prefix + "_switchprobs.txt");
    f.miss_switch = listed(out, prefix + "_miss-switch.txt");
  }
  if (error_model) f.errsummary = listed(out, prefix + "_LD-error_summary.txt");
  if (error_model && s.error_lderr_file) f.lderr = listed(out, prefix + "_lderr.all");
  if (error_model && s.error_probs_file) f.errorprobs = listed(out, prefix + "_errorprobs.txt");
  if (s.print_params) {
    f.params = kvParamFiles(prefix, error_model);
    for (const std::string* name : {&f.params.alpha, &f.params.theta, &f.params.r, &f.params.errors})
      listed(out, *name);
  }
  f.subpop = kvSubpopFiles(s, prefix);
  for (const std::string* name : {&f.subpop.freqs, &f.subpop.homozygosity, &f.subpop.pairs, &f.subpop.averages})
    listed(out, *name);
  if (s.imputation_on) {
    f.haplotypes = listed(out, prefix + "_haplotypes.out");
    if (s.H < 0) f.genotypes = listed(out, prefix + "_genotypes.out");
    if (s.i_printgtprobs) f.missinggt = listed(out, prefix + "_missinggt.txt");
    if (s.print_allgtprobs) f.allgtprobs = listed(out, prefix + "_allgtprobs.txt");
  }
  if (s.association) f.summary = listed(out, prefix + "_summary.txt");
  if (s.association_flag && s.i_pheno_continuous) f.bayes = listed(out, prefix + "_BF.txt");
  if (s.c_association_options == '1') f.lrt_imputation = listed(out, "logLRT_byimputation.txt");
  return f;
}

void kvCheckFileClashes(const KvFilePlan& f) {
  for (const auto& out : f.outputs)
    for (const auto& in : f.inputs)
      if (sameFile(out, in) && !(out == f.origchars && in == f.origchars_in))
        kvStop(1, "output file %s is the input file %s\n", out.c_str(), in.c_str());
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
  for (int64_t i = 1; i <= N; ++i) {
    if (s.print_allzprobs) add(kvFormat("%s_allzprobs.txt_%ld", f.prefix.c_str(), static_cast<long>(i)), false);
    if (s.imputation_W && s.imputation_on)
      add(kvFormat("%s_E-Cluster-memberships.txt_%ld", f.prefix.c_str(), static_cast<long>(i)), true);
  }
  return files;
}

KvStagedOutputs::~KvStagedOutputs() {
  for (const auto& [final_name, temporary] : files_) std::remove(temporary.c_str());
}

namespace {

// The folder of a file name ("." without one).
std::string folderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The name an earlier output is kept under while the new ones move in.
std::string keptName(const std::string& name) { return kvTemporaryName(name, "k"); }

}  // namespace

std::string KvStagedOutputs::stage(const std::string& name) {
  if (name.empty()) return name;
  std::lock_guard<std::mutex> guard(lock_);
  if (const auto found = staged_.find(name); found != staged_.end()) return found->second;
  std::string target = name;
  struct stat info;
  if (stat(name.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) kvStop(1, "cannot open %s (a folder)\n", name.c_str());
    if (!S_ISREG(info.st_mode)) return staged_[name] = name;
    // A link stays a link: the file it points to is replaced.
    struct stat link;
    if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char resolved[PATH_MAX];
      if (realpath(name.c_str(), resolved)) target = resolved;
    }
  }
  // The temporary and the earlier file's kept name go beside the final one:
  // the folder must take them, under names its file system allows.
  const std::string folder = folderOf(target);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    kvStop(1, "cannot open %s (its folder %s: %s)\n", name.c_str(), folder.c_str(), std::strerror(errno));
  const std::string kept = keptName(target);
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t length = kept.size() - (kept.find_last_of('/') + 1);
  if (longest > 0 && length > static_cast<size_t>(longest))
    kvStop(1, "cannot open %s: its name is too long for kelvane to write it under a temporary name (%zu bytes with "
              "\".kelvane-<process>-\", at most %ld in %s)\n",
           name.c_str(), length, longest, folder.c_str());
  const std::string temporary = kvTemporaryName(target, "");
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
  for (std::string& name : out.outputs) name = stage(name);
  return out;
}

void KvStagedOutputs::commit() {
  std::lock_guard<std::mutex> guard(lock_);
  struct Move {
    const std::string* final_name;
    const std::string* temporary;
    bool earlier = false;  // an earlier file (or link) is at the final name
    bool kept = false;     // ... and a second link to it under its kept name
    bool aside = false;    // ... or it was moved to its kept name
    bool moved = false;    // the temporary is at the final name
  };
  std::vector<Move> moves;
  for (const auto& [final_name, temporary] : files_) {
    if (::access(temporary.c_str(), F_OK) != 0) continue;  // never written
    Move m{&final_name, &temporary};
    struct stat info;
    m.earlier = lstat(final_name.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
    moves.push_back(m);
  }
  // Every earlier file is kept (a second link to it) until every move
  // succeeded, so that a move that fails puts them all back.
  for (Move& m : moves)
    m.kept = m.earlier && ::link(m.final_name->c_str(), keptName(*m.final_name).c_str()) == 0;
  size_t failed = moves.size();
  int error = 0;
  for (size_t k = 0; k < moves.size(); ++k) {
    Move& m = moves[k];
    // Where a file system has no second links the earlier file is moved
    // aside: its name is missing until the new file is in place.
    if (m.earlier && !m.kept)
      m.aside = std::rename(m.final_name->c_str(), keptName(*m.final_name).c_str()) == 0;
    if (std::rename(m.temporary->c_str(), m.final_name->c_str()) != 0) {
      error = errno;
      failed = k;
      break;
    }
    m.moved = true;
  }
  if (failed == moves.size()) {
    for (const Move& m : moves)
      if (m.kept || m.aside) ::unlink(keptName(*m.final_name).c_str());
    files_.clear();
    staged_.clear();
    return;
  }
  // A move failed: the earlier files go back, the new ones without an
  // earlier file go. What cannot be undone is said.
  std::vector<std::string> still_new, earlier_aside;
  for (const Move& m : moves) {
    const std::string kept = keptName(*m.final_name);
    if (!m.moved) {
      if (m.aside && std::rename(kept.c_str(), m.final_name->c_str()) != 0) earlier_aside.push_back(kept);
      // The second link of a file left in place.
      if (m.kept) ::unlink(kept.c_str());
    } else if (!m.earlier) {
      if (::unlink(m.final_name->c_str()) != 0) still_new.push_back(*m.final_name);
    } else if (!(m.kept || m.aside) || std::rename(kept.c_str(), m.final_name->c_str()) != 0) {
      still_new.push_back(*m.final_name);
      if (m.kept || m.aside) earlier_aside.push_back(kept);
    }
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
  };
  std::string outcome = "no output was replaced: the earlier files are as they were\n";
  if (!still_new.empty() || !earlier_aside.empty()) {
    outcome.clear();
    if (!still_new.empty()) outcome += "outputs of this run (their earlier files could not be put back): " +
                                       list(still_new) + "\n";
    if (!earlier_aside.empty()) outcome += "earlier files kept under other names: " + list(earlier_aside) + "\n";
    outcome += "every other output is as it was before this run\n";
  }
  kvStop(1, "cannot write %s: %s\n%s", moves[failed].final_name->c_str(), std::strerror(error), outcome.c_str());
}
