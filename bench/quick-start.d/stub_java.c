/* Stands in for java: the hand-off is what is measured, not the JVM. */
int main(void) { return 0; }
