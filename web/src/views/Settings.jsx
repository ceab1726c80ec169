import { navigate } from '../lib/address.js';
import { settingsTab, tabs } from '../lib/settings.js';
import General from './settings/General.jsx';
import Bots from './settings/Bots.jsx';
import Notes from './settings/Notes.jsx';
import Mailbox from './settings/Mailbox.jsx';
import Usage from './settings/Usage.jsx';
import Connectors from './settings/Connectors.jsx';
import Logins from './settings/Logins.jsx';
import './settings/settings.css';

const needsCrew = { agents: Bots, notes: Notes, mailbox: Mailbox };

// The settings screen, laid over the view it was opened from.
export default function Settings({ tab, onClose, session, live, crew, crewRecord, revision, hubURL }) {
  const current = settingsTab(tab);
  let body;
  if (current === 'general') body = <General session={session} live={live} crewRecord={crewRecord} />;
  else if (needsCrew[current]) {
    const View = needsCrew[current];
    body = crew ? <View key={crew} crew={crew} revision={revision} /> : <p className="muted">Loading the crew…</p>;
  } else if (current === 'usage') body = <Usage />;
  else if (current === 'connectors') body = <Connectors crew={crew} revision={revision} hubURL={hubURL} />;
  else body = <Logins revision={revision} />;
  return (
    <div className="settings" role="dialog" aria-label="Settings">
      <div className="settings-head">
        <button className="icon" aria-label="Close" title="Back" onClick={onClose}>
          <i className="fa fa-arrow-left" />
        </button>
        <h2>Settings</h2>
      </div>
      <nav className="settings-tabs" role="tablist" aria-label="Settings">
        {tabs.map((t) => (
          <button
            key={t.id}
            role="tab"
            aria-selected={t.id === current}
            className={t.id === current ? 'on' : ''}
            onClick={() => navigate('/settings/' + t.id, { replace: true })}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <div className="settings-body">{body}</div>
    </div>
  );
}
