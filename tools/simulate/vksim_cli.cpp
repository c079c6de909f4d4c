/*
 * Runs the command line end to end. It parses the options, prints help or simulates the cohort and
 * writes its files, then prints a summary line followed by the list write_cohort returns.
 */
#include "vksim_cli.h"

#include "cohort.h"
#include "cohort_writers.h"
#include "sim_options.h"

#include <new>

namespace vksim {

int run_vksim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
	try {
		bool help = false;
		const sim_options o = parse_sim_options(args, help);
		if (help) {
			out << sim_usage();
			return 0;
		}
		const cohort c = simulate_cohort(o);
		const std::string files = write_cohort(c, o);
		out << "vksim: " << c.people.size() << " samples (" << o.unrelated() << " unrelated, " << o.trios << " trios, " << o.duos
			<< " duos), " << c.n_sites() << " sites over " << o.length_bp << " bp (" << c.map.cm.back() << " cM), "
			<< c.reference.size() << " reference samples, seed " << o.seed << "\n" << files;
		return 0;
	} catch (const sim_error& e) {
		err << "vksim: error: " << e.what() << "\n";
		return 1;
	} catch (const std::bad_alloc&) {
		err << "vksim: error: out of memory\n";
		return 1;
	}
}

}
