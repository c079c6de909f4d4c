#include "pedwise/pedigree.h"

#include <algorithm>
#include <iostream>
#include <string_view>
#include <unordered_map>

#include "utils/lfile.h"

children_index buildChildrenIndex(const std::map<std::string, individual>& sampleinfo) {
	children_index children;
	for (const auto& [id, ind] : sampleinfo) {
		if (ind.dad != "0") children[ind.dad].push_back(id);
		if (ind.mum != "0" && ind.mum != ind.dad) children[ind.mum].push_back(id);
	}
	return children;
}

void buildFam(const std::string& id, std::map<std::string, individual>& sampleinfo, std::set<std::string>& fam) {
	buildFam(id, sampleinfo, fam, buildChildrenIndex(sampleinfo));
}

namespace {

void sexWarning(const std::string& parent) {
	std::cerr << "WARNING: sex of sample " << parent << " does not match pedigree information.\n";
}

// One pending call of the depth-first walk: the sample, how far its own
// work has gone (0 not entered, 1 father done, 2 mother done, then 3 + k
// for the child list) and the child it is waiting on.
struct frame {
	const std::string* id;
	size_t step;
	bool inMum;  // the current child matched as mother and its walk is pending
};

}  // namespace

// The walk is the recursion "enter, father, mother, then each child as
// father's and then as mother's" run on an explicit stack, so a family
// spanning thousands of generations cannot overflow the call stack, and the
// warnings come out in the same order.
void buildFam(const std::string& start, std::map<std::string, individual>& sampleinfo, std::set<std::string>& fam,
              const children_index& children) {
	static const std::vector<std::string> none;
	std::vector<frame> stack;
	auto enter = [&](const std::string& id) {
		if (fam.count(id) || !sampleinfo.count(id)) return;
		fam.insert(id);
		stack.push_back(frame{&sampleinfo.find(id)->first, 0, false});
	};
	enter(start);
	while (!stack.empty()) {
		frame& f = stack.back();
		individual& me = sampleinfo.find(*f.id)->second;
		if (f.step == 0) {
			f.step = 1;
			if (sampleinfo.count(me.dad)) enter(me.dad);
			continue;
		}
		if (f.step == 1) {
			f.step = 2;
			if (sampleinfo.count(me.mum)) enter(me.mum);
			continue;
		}
		auto it = children.find(me.id);
		const std::vector<std::string>& kids = it == children.end() ? none : it->second;
		const size_t k = f.step - 2;
		if (k >= kids.size()) {
			stack.pop_back();
			continue;
		}
		const std::string& kid = kids[k];
		const individual& E = sampleinfo.find(kid)->second;
		if (!f.inMum && E.dad == me.id) {
			if (me.sex != "1") sexWarning(me.id);
			me.kids.insert(kid);
			// Mark where to resume: the mother branch of the same child.
			f.inMum = true;
			enter(kid);
			continue;
		}
		f.inMum = false;
		f.step += 1;
		if (E.mum == me.id) {
			if (me.sex != "2") sexWarning(me.id);
			me.kids.insert(kid);
			enter(kid);
		}
	}
}

void pedigree::buildPeds() {
	const children_index children = buildChildrenIndex(sampleinfo);
	std::set<std::string> placed;
	for (const auto& entry : sampleinfo) {
		if (placed.count(entry.first)) continue;
		std::set<std::string> fam;
		buildFam(entry.first, sampleinfo, fam, children);
		placed.insert(fam.begin(), fam.end());
		families.push_back(std::move(fam));
	}
	// A family whose links loop back (someone their own ancestor) has no
	// order; refuse it now rather than when the correction reaches it.
	std::vector<std::string> order;
	for (std::set<std::string>& fam : families) {
		order.clear();
		orderSamples(fam, order);
	}
}

// A member is listed in the round after the last of its parents in the
// family (first round: no parent in the family), each round in id order.
// Counting each member's pending parents gives those rounds in one pass
// instead of re-scanning the shrinking family once per generation.
void pedigree::orderSamples(std::set<std::string>& members, std::vector<std::string>& order) {
	if (members.empty()) return;
	if (members.size() == 1) {
		const std::string& only = *members.begin();
		auto it = sampleinfo.find(only);
		if (it != sampleinfo.end() && (it->second.dad == only || it->second.mum == only)) cycleError(members);
		order.push_back(only);
		return;
	}
	std::unordered_map<std::string_view, int> pending;                              // member -> parents not yet listed
	std::unordered_map<std::string_view, std::vector<std::string_view>> inFamilyKids;  // parent -> members it parents
	std::vector<std::string_view> round;
	for (const std::string& m : members) {
		int count = 0;
		auto it = sampleinfo.find(m);
		if (it != sampleinfo.end()) {
			const individual& ind = it->second;
			auto dad = members.find(ind.dad), mum = members.find(ind.mum);
			if (ind.dad != "0" && dad != members.end()) {
				inFamilyKids[*dad].push_back(m);
				++count;
			}
			if (ind.mum != "0" && mum != members.end() && ind.mum != ind.dad) {
				inFamilyKids[*mum].push_back(m);
				++count;
			}
		}
		pending[m] = count;
		if (count == 0) round.push_back(m);
	}
	size_t listed = 0;
	std::vector<std::string_view> next;
	while (!round.empty()) {
		std::sort(round.begin(), round.end());
		next.clear();
		for (std::string_view m : round) {
			order.emplace_back(m);
			++listed;
			auto kids = inFamilyKids.find(m);
			if (kids == inFamilyKids.end()) continue;
			for (std::string_view k : kids->second)
				if (--pending[k] == 0) next.push_back(k);
		}
		std::swap(round, next);
	}
	if (listed != members.size()) cycleError(members);
}

void pedigree::cycleError(const std::set<std::string>& members) const {
	std::string names;
	size_t shown = 0;
	for (const std::string& m : members) {
		if (shown == 10) {
			names += ", ...";
			break;
		}
		names += (shown++ ? ", " : "") + m;
	}
	throw myException("Pedigree of the family of [" + *members.begin() + "] (" + std::to_string(members.size()) +
	          " members: " + names + ") has parent links that form a cycle: a sample is its own ancestor");
}
