// Each line below reaches the outside world directly; comments such as ::open( or
// std::filesystem, and literals, are not code.
int Open() { return ::open("f", 0); }
int OpenAt() { return ::openat(3, "f", 0); }
int Stat(struct stat* st) { return ::stat("f", st); }
int Lstat(struct stat* st) { return ::lstat("f", st); }
int FstatAt(struct stat* st) { return ::fstatat(3, "f", st, 0); }
int Mkdir() { return ::mkdir("d", 0700); }
int Rename() { return ::rename("a", "b"); }
int Unlink() { return ::unlink("a"); }
bool Exists() { return std::filesystem::exists("a"); }
void Read() { std::ifstream in("a"); }
void Write() { std::ofstream out("a"); }
auto Wall() { return std::chrono::system_clock::now(); }
auto Steady() { return steady_clock::now(); }
void Nap() { std::this_thread::sleep_for(d); }
long Seconds() { return time(nullptr); }
int Pid() { return getpid(); }
void Random(unsigned char* b) { randombytes_buf(b, 4); }
int Start() { return sodium_init(); }
char* Temp(char* p) { return mkdtemp(p); }
void Launcher() { process::PosixProcessLauncher launcher; }
void Clock() { auto c = std::make_unique<clock::SystemClock>(); }
void Client() { auto c = net::NewCurlHttpClient({}); }
// Not reported: members and longer names that only contain a forbidden one.
int Members(File& f, Record& r) { return f.open("x") + r.time() + file->stat() + my_getpid(); }
const char* Text() { return "::open( std::ifstream getpid()"; }
