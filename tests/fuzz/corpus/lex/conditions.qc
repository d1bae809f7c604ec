X#if ONE == 1 && defined(TWICE) || !defined CAT
float f = TWICE(ONE);
#elif 0
#else
#endif
#ifdef SELF
SELF;
#endif
#ifndef NOPE
STR(a "b" c) CAT(x, 1) VA(g, 1, 2, 3)
#endif
#pragma warning disable K100
#warning quiet
#message hi
#pragma optimise 2
#pragma target hexen2
#undef ONE
