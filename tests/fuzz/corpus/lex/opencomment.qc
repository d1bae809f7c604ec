float x; /* open comment
