// Reads the environment directly through getenv, giving null when NOT_READ is unset.
const char* Fixture() { return getenv("NOT_READ"); }
