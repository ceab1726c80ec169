import { memo } from 'react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import LoginCard from './LoginCard.jsx';
import { ServiceCard } from '../views/settings/cards.jsx';
import { splitImages } from '../lib/journal.js';

const plugins = [remarkGfm];

function HostLink({ href, children, ...rest }) {
  if (typeof href === 'string' && /^\/(?!\/)/.test(href)) {
    return (
      <a
        href={href}
        title="Copy the path"
        onClick={(e) => {
          e.preventDefault();
          navigator.clipboard?.writeText(decodeURI(href)).catch(() => {});
        }}
      >
        {children}
      </a>
    );
  }
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" {...rest}>
      {children}
    </a>
  );
}

const components = { a: HostLink };

export function Md({ text, keepLines }) {
  const src = keepLines ? text.replace(/([^\n])\n(?!\n)/g, '$1  \n') : text;
  return (
    <div className="md">
      <Markdown remarkPlugins={plugins} components={components}>
        {src}
      </Markdown>
    </div>
  );
}

function shown(name, names) {
  if (name === 'operator') return 'You';
  return names[name] || name;
}

function time(at) {
  if (!at) return '';
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString([], { dateStyle: 'short', timeStyle: 'short' });
}

// "[Slack] head\n\ntext\n\nRule: …Answer in the thread…"
function splitSlack(text) {
  if (!text.startsWith('[Slack] ')) return { head: '', body: text, rule: '' };
  const rest = text.slice('[Slack] '.length);
  const nl = rest.indexOf('\n');
  const head = nl < 0 ? rest : rest.slice(0, nl);
  const blank = rest.indexOf('\n\n');
  let body = blank < 0 ? '' : rest.slice(blank + 2);
  let rule = '';
  const last = body.lastIndexOf('\n\nRule: ');
  if (last >= 0) {
    rule = body.slice(last + 2);
    const end = rule.indexOf('Answer in the thread');
    if (end >= 0) rule = rule.slice(0, end).trim();
    body = body.slice(0, last);
  }
  return { head, body, rule };
}

function MailItem({ item, names }) {
  const { from, to } = item.mail;
  const slack = from === 'slack' || to === 'slack';
  if (slack) {
    const { head, body, rule } = splitSlack(item.text);
    let meta;
    if (item.toolStatus === 'failed') meta = 'not posted';
    else if (item.toolStatus === 'pending' || item.toolStatus === 'in_progress') meta = 'posting…';
    else if (item.at) meta = time(item.at);
    else meta = from === 'slack' ? 'from Slack' : 'posted to Slack';
    return (
      <div className="item mail slack">
        <div className="mail-head">
          <i className="fa fa-slack" /> <strong>{head || (from === 'slack' ? 'Slack' : shown(from, names))}</strong>
          <span className="meta">{meta}</span>
        </div>
        <Md text={body || item.text} keepLines />
        {rule && <div className="rule">{rule}</div>}
      </div>
    );
  }
  let meta;
  if (item.toolStatus === 'failed') meta = 'not delivered';
  else if (item.toolStatus === 'pending' || item.toolStatus === 'in_progress') meta = 'sending…';
  else meta = time(item.at) || 'bot to bot';
  return (
    <div className="item mail">
      <div className="mail-head">
        <strong>{shown(from, names)}</strong> <i className="fa fa-long-arrow-right" /> <strong>{shown(to, names)}</strong>
        <span className="meta">{meta}</span>
      </div>
      <Md text={item.text} keepLines />
    </div>
  );
}

function ToolItem({ item }) {
  const kind = (item.toolKind || 'tool').replace(/_/g, ' ');
  const status = (item.toolStatus || '').replace(/_/g, ' ');
  const thinking = item.toolKind === 'thinking';
  const details = thinking ? item.text : item.details;
  return (
    <div className={'item tool ' + (item.toolStatus || '')}>
      <details className="tool-details" open={item.toolStatus === 'failed'}>
        <summary>
          <i className={'fa ' + (thinking ? 'fa-lightbulb-o' : item.toolKind === 'plan' ? 'fa-list-ol' : 'fa-wrench')} />{' '}
          <span className="tool-title">{thinking ? 'Thinking' : item.text}</span> <span className="kind">{kind}</span>{' '}
          <span className="status">{status}</span>
        </summary>
        {details && <pre>{details}</pre>}
      </details>
    </div>
  );
}

function PermissionItem({ item, onAnswer }) {
  const options = item.options?.length
    ? item.options
    : [
        { optionId: 'allow_once', name: 'Allow once' },
        { optionId: 'reject_once', name: 'Reject' },
      ];
  return (
    <div className="item permission">
      <div>
        <i className="fa fa-lock" /> {item.text}
      </div>
      <div className="actions">
        {options.map((o) => (
          <button key={o.optionId} onClick={() => onAnswer(item, o.optionId)}>
            {o.name || o.optionId}
          </button>
        ))}
      </div>
    </div>
  );
}

function ItemView({ item, names, crew, queued, onAnswer }) {
  let body;
  if (item.connect) body = <div className="item card"><ServiceCard service={item.connect} /></div>;
  else if (item.login) body = <LoginCard login={item.login} />;
  else if (item.mail) body = <MailItem item={item} names={names} />;
  else if (item.role === 'user') {
    const { text, images } = item.images ? item : splitImages(item.text, crew);
    body = (
      <div className={'item user' + (item.pending ? ' pending' : '')}>
        {text && <Md text={text} keepLines />}
        {images?.length > 0 && (
          <div className="images">
            {images.map((src) => (
              <img key={src} src={src} alt="" />
            ))}
          </div>
        )}
      </div>
    );
  } else if (item.role === 'agent') {
    body = (
      <div className="item agent">
        <Md text={item.text} />
      </div>
    );
  } else if (item.role === 'tool') body = <ToolItem item={item} />;
  else if (item.role === 'permission') body = <PermissionItem item={item} onAnswer={onAnswer} />;
  else body = <div className={'item system' + (item.note ? ' note' : '')}>{item.text}</div>;
  return (
    <div className="row" data-id={item.id} data-role={item.role}>
      {body}
      {queued && <div className="queued">Queued · the agent starts this when the current turn ends</div>}
    </div>
  );
}

export const Item = memo(ItemView, (a, b) => a.item === b.item && a.v === b.v && a.queued === b.queued && a.names === b.names);
