// The arpeggiator group of the main window: the lower part of the window (0,180 517 x 174).
#include "app/frmmain.h"

namespace tastrel {

struct TForm1::Arpeggiator {};

void TForm1::ArpeggiatorDeleter::operator()(Arpeggiator* arpeggiator) const { delete arpeggiator; }

void TForm1::arpeggiatorCreate() {}
void TForm1::arpeggiatorTabOrder() {}
void TForm1::arpeggiatorStartUp() {}
void TForm1::arpeggiatorSaveSettings() {}
void TForm1::arpeggiatorRelease() {}
void TForm1::LoadArpeg1Click() {}
void TForm1::SaveArpeg1Click() {}

}  // namespace tastrel
