/*
 * Turns a device into its fixed name and an error text into the line the operator reads. The
 * controller uses the names as keys for the failures of its shutter and lamp reads, so they have
 * to differ from one another.
 */
#include "microscope/Microscope.h"

namespace Scope {

QString deviceName(Device device)
{
    switch (device) {
    case Device::XDrive: return QStringLiteral("XDrive");
    case Device::YDrive: return QStringLiteral("YDrive");
    case Device::ZDrive: return QStringLiteral("ZDrive");
    case Device::Nosepiece: return QStringLiteral("Nosepiece");
    case Device::PiezoZDrive: return QStringLiteral("PiezoZDrive");
    case Device::ExcitationFilterWheel: return QStringLiteral("ExcitationFilterWheel");
    case Device::FilterBlockCassette1: return QStringLiteral("FilterBlockCassette1");
    case Device::AuxShutter: return QStringLiteral("AuxShutter");
    case Device::DiaShutter: return QStringLiteral("DiaShutter");
    case Device::EpiShutter: return QStringLiteral("EpiShutter");
    case Device::DiaLamp: return QStringLiteral("DiaLamp");
    case Device::AutoFocus: return QStringLiteral("AutoFocus");
    case Device::FiberIlluminator: return QStringLiteral("FiberIlluminator");
    case Device::LightPathDrive: return QStringLiteral("LightPathDrive");
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler can warn
    // about a device added without a name.
    return {};
}

QString callFailedLine(const QString &error)
{
    return QStringLiteral("Error: microscope call failed: ") + error;
}

} // namespace Scope
