/* block
 comment */ float x; // trailing
float y;float z; /* nested /* */
entity e = world; \
float w;
