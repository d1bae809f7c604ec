ƒ#include "defs.qh"
string(float v) name =
{
	switch (v)
	{
	case 0:
		return "zero";
	case 1 .. 3:
		return "few";
	case 7:
	case 8:
		print("seven or ");
	case 9:
		return "eight or nine";
	default:
		break;
	}
	return "many";
};
void(string s) say =
{
	switch (s)
	{
	case "a": print("A"); break;
	default: print(s);
	}
};
void() main = { print(name(2), name(8), name(20), "\n"); say("a"); say("b"); };
