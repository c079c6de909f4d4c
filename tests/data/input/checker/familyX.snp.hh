// Golden per-site report of haploid heterozygous calls blanked among males.
id	pos	haploid_hets	n_males
s1	1000	3	5
s2	2000	1	5
s3	3000	2	5
s4	4000	3	5
s5	5000	0	5
s6	6000	3	5
