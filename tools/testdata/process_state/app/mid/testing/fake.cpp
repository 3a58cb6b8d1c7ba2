// A test-support package holds fakes that may use the real thing.
void Fake() { clock::SystemClock clock; std::this_thread::sleep_for(d); }
