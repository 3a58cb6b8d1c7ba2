// The start-up builds the outside world; only the environment is still read through
// platform/base.
void Start() { clock::SystemClock clock; process::PosixProcessLauncher launcher; }
const char* Home() { return getenv("HOME"); }
