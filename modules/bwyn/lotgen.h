#pragma once
// The one uniform generator of the population-structure host and the
// variates drawn from it. The generator is module-wide state: the host
// makes it (makelotgen or loadlotgen) before the first draw and frees it
// at the end; nothing here is guarded for threads, all draws happen on
// one thread. Failures are thrown as std::string.

#include <gsl/gsl_rng.h>

#include <string>
#include <vector>

namespace bwyn {

// Every draw of this module goes through it; owned by this module.
extern gsl_rng* lotgen;

// Creates a generator of GSL's default type in place of any held before.
// fast: seeded with 0 and 0 returned, silently; otherwise seeded with the
// largest unsigned long (announced on standard output).
unsigned long makelotgen(bool fast);
// seed 0 takes eight bytes from /dev/random, or the time when the device
// cannot be opened. Returns the seed used; throws when there is no
// generator to seed (as every draw does).
unsigned long seedlotgen(unsigned long seed, bool verbose);
// Replaces the generator by one restored from a state file; on any failure
// the generator is a fresh makelotgen(false) one and the result nonzero. A
// block of the right size that the library never writes (a position
// outside the state, a Mersenne twister of zeros) is such a failure.
[[nodiscard]] int loadlotgen(const std::string& fname);
// Writes the generator's state; nonzero when it could not be written whole,
// always with a line on standard error saying why ("Can't save the
// generator to <fname>: ..."), and then an earlier file of that name is
// left as it was (the state goes to a new temporary file in a private
// folder made beside it, mode 0700, and is renamed from there over it once
// complete; the folder is removed as the save ends). Two saves of one name
// at once both succeed, the later one's state staying whole. A symbolic
// link is followed: the file it names gets the state, made when missing,
// and the link stays. Refused before anything is written: an earlier file
// the caller may not write, or may not replace (in a sticky folder,
// another user's file that the folder is not the caller's either), another
// user's link anywhere in the name in a sticky folder writable by others,
// links that lead to no file within the 40 the system follows, and a state
// that the file-size limit (or, for a file written in place, the free
// space) would cut short. A name that reaches one of this process's
// descriptors (/dev/fd/N, /dev/stdout, /proc/self/fd/N) is written through
// a duplicate of it, at its offset and nothing truncated; one open for
// reading only is refused. A file whose folder takes no new file, a
// device, a pipe or another process's descriptor is written directly.
[[nodiscard]] int savelotgen(const std::string& fname);
void freelotgen();

// Uniform on [low, high]; throws when high < low.
int RandomInteger(int low, int high);
long ignuin(int low, int high);
// low + (high - low) * U with U uniform on [0, 1).
double RandomReal(double low, double high);
double genunf(double low, double high);
// Uniform strictly inside (0, 1).
double rnd();
double fsign(double num, double sign);

// Count of n uniforms below p.
long Binomial(int n, double p);
// Binomial by inversion searched outwards from the mode.
long Binomial1(int n, double p);
// Probability of i successes in n trials, without overflow for large n.
double BinoProb(int n, double p, int i);

double sexpo();
// av times sexpo(); throws for a mean that is negative or not finite.
double RExpon(double av);
double genexp(double av);
double snorm();
double RNormal(double mu, double sd);
// Throws for a mean that is negative, NaN or above 1e18.
long RPoisson(double mu);
long ignpoi(double mean);

// Gamma of shape n and rate lambda; throws for a shape outside (0, 2^40],
// beyond which rounding more and more often settles whether the sampler
// accepts (the draws lose their variance), and a rate that is not positive
// and finite.
double RGamma(double n, double lambda);
// Logarithm of a gamma variate of shape n; lambda must be 1. Throws for
// the shapes RGamma refuses.
double LogRGamma(double n, double lambda);
// a, b, c: [k]. b receives a Dirichlet draw of parameters a, c its logarithms.
void LogRDirichlet(const double* a, int k, double* b, double* c);
// b receives a Dirichlet draw of parameters a (same length); a draw whose
// gamma variates all underflow is made again in logarithms.
void RDirichlet(const std::vector<double>* a, std::vector<double>* b);

}  // namespace bwyn
