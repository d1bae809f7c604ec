// The program of a layer check: every object of one layer linked against the
// layers below it alone. It never runs; that it links is the check.
int main() { return 0; }
