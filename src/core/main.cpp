// Placeholder entry point until the service core lands.
int main() { return 0; }
