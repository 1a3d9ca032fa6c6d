"""The demo's event service (scripts/demo.sh): the installer reports to the maker's real
fetchwright-events, started with an SQLite file under the demo's output folder (build/demo/),
instead of the test server's event sink. After the run: the events it stored, the funnel in
text, and a screenshot of the report page taken with headless Chromium (report.png)."""

import os
import weakref
from typing import List, Optional

from events_service import EventRelay, EventsService, funnel_text, service_exe
from service_harness import basic_auth


class DemoEventService:
    def __init__(self, output_dir: str, test_server_port: int, fetchwright_exe: str):
        self.service = EventsService(service_exe(os.path.dirname(fetchwright_exe)), os.path.join(output_dir, "events-service"))
        self.relay = EventRelay(test_server_port, self.service.port)
        self.proxy_port = self.relay.port   # the prefix's proxy: downloads to the test server, events to the service
        # Stopped however the demo ends, at the latest when Python exits.
        self._stop = weakref.finalize(self, DemoEventService._stop_both, self.relay, self.service)

    def event_lines(self) -> List[str]:
        """"category | data" of each stored event, in the order received."""
        return [f"{category} | {data}" for category, data in self.service.events()]

    def show_report(self, output_dir: str) -> Optional[str]:
        """Prints the funnel and saves the report page's screenshot; its path (None without Chromium)."""
        print("\n" + funnel_text(self.service.exe, self.service.database), end="", flush=True)
        try:
            from browser import Browser
            with Browser() as browser:
                status = browser.open(self.service.report_url, basic_auth())
                if status != 200:
                    print(f"The report page answered {status}", flush=True)
                    return None
                path = os.path.join(output_dir, "report.png")
                browser.driver.save_screenshot(path)
        except Exception as error:  # a missing browser spoils the screenshot, not the demo
            print(f"No screenshot of the report: {error}", flush=True)
            return None
        print(f"Report page: {path} (served at {self.service.report_url} while the demo ran)", flush=True)
        return path

    def stop(self) -> None:
        self._stop()

    @staticmethod
    def _stop_both(relay: EventRelay, service: EventsService) -> None:
        relay.stop()
        service.stop()
