// Links libTavAuth.so.1 and nothing of libTav that it would pull in by
// itself: only the host object that the installed package adds makes the
// executable define and export what the library binds when it is loaded.
#include <iostream>

#include "TavSymCryptoMessage.hh"

int main()
{
    if (Tav::Auth::NewGroupKey().size() < 2) {
        std::cerr << "outside-auth: no group key\n";
        return 1;
    }
    std::cout << "outside-auth: libTavAuth loaded and works\n";
    return 0;
}
