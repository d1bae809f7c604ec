float café = 1; string euro = "€"; float bad�� = 2;
string s = u8"é\bA"; float k = 'é';
