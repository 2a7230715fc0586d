/* A module for the loader's tests: it has the first, second and fourth
   names the tests bind, but not the third. */
__attribute__((visibility("default"))) int first_name(void) { return 1; }
__attribute__((visibility("default"))) int second_name(void) { return 2; }
__attribute__((visibility("default"))) int fourth_name(void) { return 4; }
