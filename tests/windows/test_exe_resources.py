"""What Windows reads from the zelbrim.exe in the zip before it runs a line of it: the icon
Explorer shows, the version information of its Details tab, and the manifest that decides DPI
awareness, the Common Controls version and elevation. Read back from the exe with wrestool."""

import subprocess
import xml.etree.ElementTree as ElementTree
import zipfile

import pytest

import exe_resources
import wine

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


@pytest.fixture(scope="module")
def exe(tmp_path_factory):
    if not wine.PACKAGE_ZIP.exists():
        pytest.skip(f"no {wine.PACKAGE_ZIP.relative_to(wine.REPO)}: run scripts/build-windows.sh --tests")
    exe_resources.require_wrestool()
    path = tmp_path_factory.mktemp("exe") / "zelbrim.exe"
    with zipfile.ZipFile(wine.PACKAGE_ZIP) as archive:
        path.write_bytes(archive.read("zelbrim/zelbrim.exe"))
    return path


@pytest.fixture(scope="module")
def manifest(exe):
    # One manifest, as resource 1: the one Windows reads for a program when it starts it.
    listing = exe_resources.resource_list(exe)
    manifests = [line for line in listing.splitlines() if f"--type={exe_resources.RT_MANIFEST} " in line]
    assert len(manifests) == 1 and "--name=1 " in manifests[0], listing
    return ElementTree.fromstring(exe_resources.extract(exe, exe_resources.RT_MANIFEST))


def test_icon_group_holds_every_image_of_the_icon_file(exe):
    shipped = exe_resources.ico_images((wine.REPO / "Resources" / "icon1.ico").read_bytes())
    embedded = exe_resources.ico_images(exe_resources.extract(exe, exe_resources.RT_GROUP_ICON, raw=False))
    sizes = [(width, height, bits) for width, height, bits, _ in shipped]
    assert [(width, height, bits) for width, height, bits, _ in embedded] == sizes
    assert len(sizes) > 1
    for (width, height, _, image), (_, _, _, embedded_image) in zip(shipped, embedded):
        assert embedded_image == image, f"the {width}x{height} image differs from Resources/icon1.ico"


def test_version_information_names_zelbrim_with_the_project_version(exe):
    version = exe_resources.project_version(wine.REPO)
    four_parts = tuple(int(part) for part in version.split(".")) + (0,)
    file_version, product_version, strings = exe_resources.version_info(
        exe_resources.extract(exe, exe_resources.RT_VERSION))
    assert file_version == product_version == four_parts
    assert strings["ProductName"] == "Zelbrim"
    assert strings["FileDescription"] == "Zelbrim"
    assert strings["FileVersion"] == strings["ProductVersion"] == version
    assert strings["OriginalFilename"] == "zelbrim.exe"


def test_manifest_makes_the_program_system_dpi_aware(manifest):
    settings = manifest.findall(f"{ASM_V3}application/{ASM_V3}windowsSettings/{WINDOWS_SETTINGS_2005}dpiAware")
    assert [setting.text.strip() for setting in settings] == ["true"]


def test_manifest_asks_for_common_controls_6(manifest):
    identities = manifest.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
    controls = [identity.attrib for identity in identities
                if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    assert controls == [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                         "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}]


def test_manifest_runs_as_invoker_on_windows_7_to_11(manifest):
    levels = manifest.findall(f".//{ASM_V3}requestedExecutionLevel")
    assert [level.get("level") for level in levels] == ["asInvoker"]
    systems = manifest.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")
    assert sorted(system.get("Id") for system in systems) == sorted(SUPPORTED_OS)


def test_release_exe_has_no_debug_sections(exe):
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", str(exe)], capture_output=True, text=True,
                             check=True).stdout
    assert ".rsrc" in headers
    assert ".debug" not in headers
