id	position	A	B	missing	count_A_main	count_B_main	count_A_founder	count_B_founder
s1	1000	A	G	1	9	7	6	4	
s2	2000	A	G	0	12	6	10	2	
s3	3000	A	G	0	11	7	6	6	
s4	4000	A	G	1	10	6	8	4	
s5	5000	A		2	14	0	10	0	
s6	6000	A	G	0	10	8	6	6	
