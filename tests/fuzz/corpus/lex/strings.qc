string s1 = "hello\n" "world";
string s2 = "\bMasked\b plain \[ \] \x41\u00e9 \{65} \{x42}";
string s3 = u8"caf\u00e9" Q"q" R"raw(a)"b)raw";
string s4 = "tab\there\\ \"quoted\" \? \# \. \< \- \> \( \= \) \+";
string s5 = "line\
continued";
