// Links every module of the library (whole archive) so that the revision
// tag check can look for each module's tag in one program.
int main()
{
    return 0;
}
