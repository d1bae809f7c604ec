string s = "unterminated
