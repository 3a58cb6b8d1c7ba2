// getcwd is not called here, only named in a comment.
const char* Home() { return std::getenv("HOME"); }
const char* Name() { return "getenv"; }
const char* Other() { return my_getenv_wrapper('x'); }
/* getcwd
   getenv */ int Depth() { return 1; }
const char* Both() { return getenv("A") ? secure_getenv("B") : nullptr; }
