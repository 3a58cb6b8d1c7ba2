// The one place: platform/ may call them.
const char* Lookup(const char* name) { return getenv(name); }
