id	position	A	B	missing	count_A_main	count_B_main	count_A_founder	count_B_founder	count_A_ref	count_B_ref	count_A_total	count_B_total
s1	1000	A	G	4	4	4	4	4	1	2	5	6
s2	2000	A	G	1	9	3	9	3	2	1	11	4
s3	3000	A	G	2	7	4	7	4	3	0	10	4
s4	4000	A	G	4	6	3	6	3	1	2	7	5
s5	5000	A		2	11	0	11	0	3	0	14	0
s6	6000	A	G	3	5	5	5	5	2	1	7	6
